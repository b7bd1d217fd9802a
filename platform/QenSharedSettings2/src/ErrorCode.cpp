// The library's error category.
#include <QenSharedSettings2/ErrorCode.h>

#include <string>

namespace QenSS {
namespace {

// Gives the library's codes a text form and lets them travel as std::error_code. make_error_code
// pairs a code's number with the one Category object that ErrorCategory hands out, and message
// turns that number back into words. The object holds no data, so threads can share it.
class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "QenSS"; }

    std::string message(int value) const override {
        switch (static_cast<ErrorCode>(value)) {
        case ErrorCode::kSuccess:
            return "success";
        case ErrorCode::kNoValue:
            return "nothing stored";
        case ErrorCode::kInvalidArgument:
            return "invalid argument";
        case ErrorCode::kInvalidState:
            return "no transaction open on this thread";
        case ErrorCode::kWrongKind:
            return "value of another kind";
        case ErrorCode::kGeneralFailure:
            return "general failure";
        case ErrorCode::kIOError:
            return "I/O error";
        case ErrorCode::kBusy:
            return "database busy";
        case ErrorCode::kCorrupt:
            return "database corrupt";
        }
        // An error_code can carry any int with this category, so numbers outside the listed codes
        // end here with the number kept in the text.
        return "unknown error " + std::to_string(value);
    }
};

} // namespace

// std::error_code compares categories by address, so every code has to refer to this single
// object; with a second instance, equal numbers would compare unequal.
const std::error_category& ErrorCategory() {
    static const Category category; // trivially destructible in effect: no state
    return category;
}

// Has to stay in the namespace of ErrorCode, where std::error_code finds it by argument-dependent
// lookup when a function returns a plain ErrorCode.
std::error_code make_error_code(ErrorCode code) {
    return std::error_code(static_cast<int>(code), ErrorCategory());
}

} // namespace QenSS

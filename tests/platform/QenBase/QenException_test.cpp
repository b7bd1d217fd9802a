// The exception classes: their fields and their standard bases.
#include <QenBase/QenException.h>

#include <gtest/gtest.h>

#include <system_error>

namespace {

// Throws each class and catches it by its standard base and, where the class adds fields, casts
// back to read them, so both the inheritance and the contents are checked. RuntimeError also
// shares ownership of a CFString domain, so the retain count is followed through throw, copy and
// destruction.
TEST(QenException, RuntimeErrorCarriesMessageDomainAndCode) {
    CFStringRef domain = CFStringCreateWithCString(nullptr, "com.qenvale.submissions", kCFStringEncodingUTF8);
    const CFIndex countBefore = CFGetRetainCount(domain);
    try {
        throw QenException::RuntimeError("Invalid serialied data", domain, 7);
    } catch (const std::runtime_error& error) {
        const auto& runtime = dynamic_cast<const QenException::RuntimeError&>(error);
        EXPECT_STREQ(runtime.message(), "Invalid serialied data");
        EXPECT_STREQ(runtime.what(), "Invalid serialied data");
        EXPECT_EQ(runtime.domain(), domain);
        EXPECT_EQ(runtime.code(), 7);
        // Greater, not exactly one more, since throwing may copy the exception and a copy may hold
        // its own reference.
        EXPECT_GT(CFGetRetainCount(domain), countBefore);
        QenException::RuntimeError copy = runtime;
        EXPECT_EQ(copy.domain(), domain);
    }
    // The handler has ended, so the exception and the copy are gone and must have given back what
    // they retained; a copy that released without retaining would show as a lower count.
    EXPECT_EQ(CFGetRetainCount(domain), countBefore);
    CFRelease(domain);
    QenException::RuntimeError noDomain("x", nullptr, 0);
    EXPECT_EQ(noDomain.domain(), nullptr);
}

TEST(QenException, LogicErrorIsAStandardLogicError) {
    try {
        throw QenException::LogicError("theURLItemRef == NULL");
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "theURLItemRef == NULL");
        EXPECT_STREQ(dynamic_cast<const QenException::LogicError&>(error).message(), "theURLItemRef == NULL");
    }
}

TEST(QenException, StdErrExceptionCarriesCodeAndText) {
    const std::error_code code(EACCES, std::generic_category());
    try {
        throw QenException::StdErrException(code, "Failed to allocate QSSDomain Object");
    } catch (const std::system_error& error) {
        // Error codes are equal only when value and category both match.
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(dynamic_cast<const QenException::StdErrException&>(error).text(),
                  "Failed to allocate QSSDomain Object");
    }
}

TEST(QenException, BadAllocIsAStandardBadAlloc) {
    EXPECT_THROW(throw QenException::BadAlloc(), std::bad_alloc);
    EXPECT_STREQ(QenException::BadAlloc().what(), "QenException::BadAlloc");
}

} // namespace

// CFError: a domain, a code and a copied user info dictionary; descriptions built from them.
#include "CFScopedRef.h"

#include <cstdio>
#include <cstring>

// Implements an immutable error object that owns its domain and user info. Both creation functions
// check their arguments, make a user info dictionary and end in createError(), which hands the
// references to the new object. The public accessors first pass through errorOf() and give a
// fallback answer for an object of another type. Descriptions are not stored but put together on
// request, from user info strings first and then from the domain and code. The class table
// connects equality, hashing, printing and destruction to the runtime.
struct __CFError : __CFRuntimeBase {
    CFStringRef domain; // owned copy
    CFIndex code;
    CFDictionaryRef userInfo; // owned immutable copy, never NULL

    // Takes over the references to d and info without retaining them; the destructor gives them
    // back.
    __CFError(const __CFRuntimeClass* cls, CFStringRef d, CFIndex c, CFDictionaryRef info)
        : __CFRuntimeBase(cls, 0), domain(d), code(c), userInfo(info) {}
    ~__CFError() {
        CFRelease(domain);
        CFRelease(userInfo);
    }
};

// Domains are compared by content with CFEqual, so a caller's own string with the same text counts
// as this domain.
const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFErrorDomain kCFErrorDomainMach = CFSTR("NSMachErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");

const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");
const CFStringRef kCFErrorLocalizedFailureReasonKey = CFSTR("NSLocalizedFailureReason");
const CFStringRef kCFErrorLocalizedRecoverySuggestionKey = CFSTR("NSLocalizedRecoverySuggestion");
const CFStringRef kCFErrorDescriptionKey = CFSTR("NSDescription");
// This key and the two after it are not consulted when the texts below are built.
const CFStringRef kCFErrorUnderlyingErrorKey = CFSTR("NSUnderlyingError");
const CFStringRef kCFErrorURLKey = CFSTR("NSURL");
const CFStringRef kCFErrorFilePathKey = CFSTR("NSFilePath");

namespace {

// "The operation couldn’t be completed." with the typographic apostrophe of the platform's text.
constexpr const char kCouldNotComplete[] = "The operation couldn\xE2\x80\x99t be completed.";

// The type check comes before the cast, so callers only have to test for null.
const __CFError* errorOf(CFErrorRef err) {
    return _CFIsType(err, _kCFRuntimeIDError) ? static_cast<const __CFError*>(err) : nullptr;
}

// A string value of the user info, retained; NULL when absent or no string.
CFStringRef copyUserInfoString(const __CFError* error, CFStringRef key) {
    const void* value = CFDictionaryGetValue(error->userInfo, key);
    // User info values can be objects of other types, so the type is checked before the cast. The
    // dictionary owns the value; the retain gives the caller a reference of its own.
    if (!_CFIsType(value, CFStringGetTypeID())) return nullptr;
    return static_cast<CFStringRef>(CFRetain(value));
}

// The system's message for a POSIX error number, when it knows one.
CFStringRef copyPOSIXReason(CFIndex code) {
    // The range is checked before narrowing to int: 4294967298 would otherwise turn into 2 and get
    // the message of another error.
    if (code <= 0 || code > 4095) return nullptr;
    // A glibc function whose text is not translated, so the result does not depend on the locale.
    // It answers null for unknown numbers.
    const char* text = strerrordesc_np(static_cast<int>(code));
    return text == nullptr ? nullptr : CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

CFStringRef copyFailureReason(const __CFError* error) {
    CFStringRef reason = copyUserInfoString(error, kCFErrorLocalizedFailureReasonKey);
    // A reason in the user info wins over the system's message. In other domains the same number
    // means something else, so there is no fallback for them.
    if (reason == nullptr && CFEqual(error->domain, kCFErrorDomainPOSIX))
        reason = copyPOSIXReason(error->code);
    return reason;
}

// Tries the localized description, then the fixed sentence plus a reason, then the fixed sentence
// plus domain and code. POSIX code 2 gives the sentence followed by "No such file or directory".
CFStringRef copyDescription(const __CFError* error) {
    CFStringRef localized = copyUserInfoString(error, kCFErrorLocalizedDescriptionKey);
    if (localized != nullptr) return localized;
    std::string text = kCouldNotComplete;
    _CFScopedRef<CFStringRef> reason(copyFailureReason(error));
    if (reason) return _CFStringCreateWithUTF8(text + " " + _CFStringToUTF8(reason.get()));
    // A 64-bit long needs at most 20 characters and the terminator, so 32 are enough.
    char code[32];
    std::snprintf(code, sizeof code, "%ld", static_cast<long>(error->code));
    text += " (" + _CFStringToUTF8(error->domain) + " error " + code;
    _CFScopedRef<CFStringRef> description(copyUserInfoString(error, kCFErrorDescriptionKey));
    if (description) text += " - " + _CFStringToUTF8(description.get());
    // Closes the parenthesis opened above: domain X with code 5 ends in "(X error 5.)", and with a
    // description "bad" in "(X error 5 - bad.)".
    return _CFStringCreateWithUTF8(text + ".)");
}

// Both arguments must already be CFErrors, as the casts do not check. The cheap code comparison
// comes first.
Boolean errorEqual(CFTypeRef cf1, CFTypeRef cf2) {
    const auto* e1 = static_cast<const __CFError*>(cf1);
    const auto* e2 = static_cast<const __CFError*>(cf2);
    return e1->code == e2->code && CFEqual(e1->domain, e2->domain) && CFEqual(e1->userInfo, e2->userInfo);
}

CFHashCode errorHash(CFTypeRef cf) {
    const auto* error = static_cast<const __CFError*>(cf);
    // User info is left out, which keeps the rule that equal errors hash alike; errors differing
    // only there share a hash code.
    return CFHash(error->domain) ^ static_cast<CFHashCode>(error->code);
}

// Error Domain=<domain> Code=<code> "<description>" UserInfo=<user info, when there is any>
CFStringRef errorCopyDescription(CFTypeRef cf) {
    const auto* error = static_cast<const __CFError*>(cf);
    _CFScopedRef<CFStringRef> description(copyDescription(error));
    char code[32];
    std::snprintf(code, sizeof code, "%ld", static_cast<long>(error->code));
    std::string text = "Error Domain=" + _CFStringToUTF8(error->domain) + " Code=" + code + " \"" +
                       _CFStringToUTF8(description.get()) + "\"";
    // An empty user info is left out altogether, so the text then ends after the quoted
    // description.
    if (CFDictionaryGetCount(error->userInfo) > 0) {
        _CFScopedRef<CFStringRef> userInfo(CFCopyDescription(error->userInfo));
        text += " UserInfo=" + _CFStringToUTF8(userInfo.get());
    }
    return _CFStringCreateWithUTF8(text);
}

void destroyError(CFTypeRef cf) {
    _CFRuntimeDestroy<__CFError>(cf);
}

// The functions are matched by position, so their order must follow the fields of
// __CFRuntimeClass.
const __CFRuntimeClass kErrorClass = {_kCFRuntimeIDError, "CFError", destroyError,
                                      errorEqual,         errorHash, errorCopyDescription};

CFErrorRef createError(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                       _CFScopedRef<CFDictionaryRef> userInfo) {
    // Dictionary creation in both callers can fail, and its result is checked only here.
    if (!userInfo) return nullptr;
    _CFScopedRef<CFStringRef> domainCopy(CFStringCreateCopy(allocator, domain));
    if (!domainCopy) return nullptr;
    __CFError* error = _CFRuntimeCreate<__CFError>(&kErrorClass, domainCopy.get(), code, userInfo.get());
    if (error == nullptr) return nullptr;
    // Until the object exists the scoped references free both parts on every early return. Now the
    // object owns them, so they are given up here; keeping them would release each twice.
    domainCopy.release();
    userInfo.release();
    return error;
}

} // namespace

CFTypeID CFErrorGetTypeID(void) {
    return _kCFRuntimeIDError;
}

CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo) {
    if (!_CFIsType(domain, CFStringGetTypeID())) return nullptr;
    if (userInfo != nullptr && !_CFIsType(userInfo, CFDictionaryGetTypeID())) return nullptr;
    // Copying keeps later changes to a mutable dictionary out of the error. Without user info an
    // empty dictionary stands in, so the other functions need no null test for it.
    _CFScopedRef<CFDictionaryRef> info(userInfo != nullptr
                                           ? CFDictionaryCreateCopy(allocator, userInfo)
                                           : CFDictionaryCreate(allocator, nullptr, nullptr, 0,
                                                                &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks));
    return createError(allocator, domain, code, std::move(info));
}

CFErrorRef CFErrorCreateWithUserInfoKeysAndValues(CFAllocatorRef allocator, CFErrorDomain domain,
                                                  CFIndex code, const void* const* userInfoKeys,
                                                  const void* const* userInfoValues,
                                                  CFIndex numUserInfoValues) {
    if (!_CFIsType(domain, CFStringGetTypeID()) || numUserInfoValues < 0) return nullptr;
    // Null arrays are accepted when the count is 0, which gives an empty user info.
    if (numUserInfoValues > 0 && (userInfoKeys == nullptr || userInfoValues == nullptr)) return nullptr;
    _CFScopedRef<CFDictionaryRef> info(CFDictionaryCreate(
        allocator, const_cast<const void**>(userInfoKeys), const_cast<const void**>(userInfoValues),
        numUserInfoValues, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return createError(allocator, domain, code, std::move(info));
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    const __CFError* error = errorOf(err);
    // The domain still belongs to the error: the caller must not release it and must retain it to
    // keep it longer.
    return error == nullptr ? nullptr : error->domain;
}

CFIndex CFErrorGetCode(CFErrorRef err) {
    const __CFError* error = errorOf(err);
    // 0 is also a possible code of a real error, so it does not prove that err was something else.
    return error == nullptr ? 0 : error->code;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err) {
    const __CFError* error = errorOf(err);
    if (error == nullptr) {
        // An empty dictionary is made instead of answering null, so the caller owns a reference in
        // either case, unless the creation fails.
        return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    }
    return static_cast<CFDictionaryRef>(CFRetain(error->userInfo));
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    const __CFError* error = errorOf(err);
    // The text is built anew or retained from the user info; either way the caller must release
    // it.
    return error == nullptr ? nullptr : copyDescription(error);
}

CFStringRef CFErrorCopyFailureReason(CFErrorRef err) {
    const __CFError* error = errorOf(err);
    return error == nullptr ? nullptr : copyFailureReason(error);
}

CFStringRef CFErrorCopyRecoverySuggestion(CFErrorRef err) {
    const __CFError* error = errorOf(err);
    // Unlike the description and the failure reason, this has no fallback: without a string in the
    // user info the answer is null.
    return error == nullptr ? nullptr : copyUserInfoString(error, kCFErrorLocalizedRecoverySuggestionKey);
}

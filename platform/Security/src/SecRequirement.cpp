// Requirements: the accepted signer names and the anchor certificates, parsed from their text form.
#include "SecInternal.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

__CFRuntimeClass gRequirementClass = {0,       "SecRequirement", _CFRuntimeDestroy<__SecRequirement>,
                                      nullptr, nullptr,          nullptr};

// 1 << 20 is 1,048,576 bytes, which also keeps the length cast to int in parseCertificate in
// range.
constexpr CFIndex kMaximumRequirementLength = 1 << 20;
const std::string kHeaderLine = "qensub-requirement 1";
const std::string kSignerPrefix = "signer ";
// The newline is part of the marker, so the last certificate line must end with one too.
const std::string kCertificateEnd = "-----END CERTIFICATE-----\n";

// One PEM certificate; NULL when the text is anything else.
security::Certificate parseCertificate(const std::string& pem) {
    // The BIO reads pem in place, so pem must outlive it; the parsed certificate does not depend
    // on it.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return nullptr;
    security::Certificate certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    // A failed read leaves entries in the thread's OpenSSL error queue, where a later call could
    // mistake them for its own.
    ERR_clear_error();
    return certificate;
}

// The text form's parts; false when it breaks the form.
bool parse(const std::string& text, std::vector<std::string>& names,
           std::vector<security::Certificate>& anchors) {
    size_t position = 0;
    // A line counts only when "\n" ends it; otherwise position stays put.
    auto nextLine = [&](std::string& line) {
        const size_t end = text.find('\n', position);
        if (end == std::string::npos) return false;
        line = text.substr(position, end - position);
        position = end + 1;
        return true;
    };
    std::string line;
    if (!nextLine(line) || line != kHeaderLine) return false;
    // The loop below reads one line too many, and lineStart keeps where that line began. The
    // header takes 21 bytes with its newline and "signer A" takes 9, so lineStart is 30 while
    // position has moved past the BEGIN line to 58; the certificate loop starts again from 30.
    size_t lineStart = position;
    while (nextLine(line) && line.compare(0, kSignerPrefix.size(), kSignerPrefix) == 0) {
        const std::string name = line.substr(kSignerPrefix.size());
        if (name.empty()) return false;
        names.push_back(name);
        lineStart = position;
    }
    if (names.empty()) return false;
    for (position = lineStart; position < text.size();) {
        const size_t end = text.find(kCertificateEnd, position);
        // Also refuses anything after the last certificate, even an empty line.
        if (end == std::string::npos) return false;
        const size_t next = end + kCertificateEnd.size();
        security::Certificate certificate = parseCertificate(text.substr(position, next - position));
        if (certificate == nullptr) return false;
        anchors.push_back(std::move(certificate));
        position = next;
    }
    return !anchors.empty();
}

} // namespace

CFTypeID SecRequirementGetTypeID(void) {
    // A function-local static registers the class once, even when several threads make the first
    // call together.
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gRequirementClass);
    return typeID;
}

OSStatus SecRequirementCreateWithData(CFDataRef data, SecCSFlags flags, SecRequirementRef* requirement) {
    if (requirement == nullptr) return errSecParam;
    *requirement = nullptr;
    // *requirement is already NULL here, so each failure from this point on leaves it so.
    if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID()) return errSecParam;
    if (flags != kSecCSDefaultFlags) return errSecCSInvalidFlags;
    const CFIndex length = CFDataGetLength(data);
    if (length > kMaximumRequirementLength) return errSecCSReqInvalid;
    try {
        const std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                               static_cast<size_t>(length));
        if (text.find('\0') != std::string::npos) return errSecCSReqInvalid;
        std::vector<std::string> names;
        std::vector<security::Certificate> anchors;
        if (!parse(text, names, anchors)) return errSecCSReqInvalid;
        // Called for its effect: the class must be registered before _CFRuntimeCreate uses it.
        SecRequirementGetTypeID();
        *requirement =
            _CFRuntimeCreate<__SecRequirement>(&gRequirementClass, std::move(names), std::move(anchors));
    } catch (const std::bad_alloc&) {
        return errSecAllocate;
    }
    return *requirement != nullptr ? errSecSuccess : errSecAllocate;
}

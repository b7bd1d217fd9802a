// Private parts of the Security stand-in: the two object types and the OpenSSL holders they use.
#pragma once

#include <Security/Security.h>

#include <CoreFoundation/CFRuntime.h>

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace security {

struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

} // namespace security

struct __SecCode : __CFRuntimeBase {
    __SecCode(const __CFRuntimeClass* cls, std::string imagePath)
        : __CFRuntimeBase(cls, 0), path(std::move(imagePath)) {}
    const std::string path; // as given; resolved when checked
};

struct __SecRequirement : __CFRuntimeBase {
    __SecRequirement(const __CFRuntimeClass* cls, std::vector<std::string> names,
                     std::vector<security::Certificate> certificates)
        : __CFRuntimeBase(cls, 0), acceptedNames(std::move(names)), anchors(std::move(certificates)) {}
    const std::vector<std::string> acceptedNames;
    const std::vector<security::Certificate> anchors;
};

namespace security {

// The flags the static code calls accept.
constexpr SecCSFlags kKnownFlags = kSecCSDoNotValidateResources | kSecCSNoNetworkAccess;

// Verifies a detached CMS signature (DER) over content; with a requirement, also its signer.
OSStatus verifyDetachedSignature(const unsigned char* signature, size_t signatureLength,
                                 const unsigned char* content, size_t contentLength,
                                 const __SecRequirement* requirement);

} // namespace security

// Code-signing helpers for tests: identities made with openssl, detached signatures, and the build's
// own development identity (made by cmake/QenSubSigning.cmake in <build>/signing).
// Functions throw std::runtime_error when openssl fails.
#pragma once

#include <string>
#include <vector>

namespace qensub_test {

struct SigningIdentity {
    std::string certificate; // PEM file
    std::string key;         // PEM file
};

// The build tree (QENSUB_BINARY_DIR, else the one this program was built in).
std::string buildFolder();
// The build's signing folder, and whether it holds the development CA's key (builds given a
// production identity do not).
std::string buildSigningFolder();
bool haveDevelopmentCA();
// The development CA and signer of the build.
SigningIdentity developmentCA();
SigningIdentity developmentSigner();

// A new self-signed CA, or a code signer issued by ca, with the common name given; files in folder.
SigningIdentity makeCA(const std::string& folder, const std::string& commonName);
SigningIdentity makeSigner(const std::string& folder, const std::string& commonName,
                           const SigningIdentity& ca);

// Writes "<file>.sig", a detached CMS signature of file by signer.
void signFile(const std::string& file, const SigningIdentity& signer);

// A requirement's data form accepting the names, anchored at the PEM certificate files.
std::string requirementText(const std::vector<std::string>& names,
                            const std::vector<std::string>& anchorFiles);

// Whole-file helpers.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

} // namespace qensub_test

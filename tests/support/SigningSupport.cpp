#include "SigningSupport.h"

#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace qensub_test {
namespace {

void openssl(const std::string& arguments) {
    std::string output;
    if (runCommand("openssl " + arguments + " 2>&1", &output) != 0)
        throw std::runtime_error("openssl " + arguments + ": " + output);
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

std::string buildFolder() {
    const char* dir = std::getenv("QENSUB_BINARY_DIR");
    return dir != nullptr ? dir : QENSUB_TEST_BINARY_DIR;
}

std::string buildSigningFolder() {
    return buildFolder() + "/signing";
}

bool haveDevelopmentCA() {
    struct stat info;
    return stat((buildSigningFolder() + "/ca.key").c_str(), &info) == 0;
}

SigningIdentity developmentCA() {
    return {buildSigningFolder() + "/ca.pem", buildSigningFolder() + "/ca.key"};
}

SigningIdentity developmentSigner() {
    return {buildSigningFolder() + "/signer.pem", buildSigningFolder() + "/signer.key"};
}

SigningIdentity makeCA(const std::string& folder, const std::string& commonName) {
    const SigningIdentity ca{folder + "/" + commonName + ".ca.pem", folder + "/" + commonName + ".ca.key"};
    openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -keyout " +
            quoted(ca.key) + " -out " + quoted(ca.certificate) + " -subj " + quoted("/CN=" + commonName) +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    return ca;
}

SigningIdentity makeSigner(const std::string& folder, const std::string& commonName,
                           const SigningIdentity& ca) {
    const std::string base = folder + "/" + commonName;
    const SigningIdentity signer{base + ".pem", base + ".key"};
    writeFile(base + ".ext", "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                             "extendedKeyUsage=codeSigning\n");
    openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + quoted(signer.key) +
            " -out " + quoted(base + ".csr") + " -subj " + quoted("/CN=" + commonName));
    openssl("x509 -req -in " + quoted(base + ".csr") + " -CA " + quoted(ca.certificate) + " -CAkey " +
            quoted(ca.key) + " -set_serial 7 -days 3650 -extfile " + quoted(base + ".ext") + " -out " +
            quoted(signer.certificate));
    return signer;
}

void signFile(const std::string& file, const SigningIdentity& signer) {
    openssl("cms -sign -binary -md sha256 -outform DER -signer " + quoted(signer.certificate) + " -inkey " +
            quoted(signer.key) + " -in " + quoted(file) + " -out " + quoted(file + ".sig"));
}

std::string requirementText(const std::vector<std::string>& names,
                            const std::vector<std::string>& anchorFiles) {
    std::string text = "qensub-requirement 1\n";
    for (const std::string& name : names)
        text += "signer " + name + "\n";
    for (const std::string& anchor : anchorFiles)
        text += readFile(anchor);
    return text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

} // namespace qensub_test

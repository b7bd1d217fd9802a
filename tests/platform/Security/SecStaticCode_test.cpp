/*
 * Checks the answers of the static code check for signed image files and of the requirement parser
 * for good and malformed data. A typical test builds a SignedImage in a temporary folder, changes
 * one thing on disk and passes the path to check(), which creates the code object and returns the
 * first status that is not success. The CA and the signer are made once and shared through
 * identities(), so tests change only their own folders. A last test holds the libraries of the
 * build to the requirement of the build.
 */
#include <Security/Security.h>

#include "CFTestSupport.h"
#include "SigningSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qensub_test::Held;
using qensub_test::SigningIdentity;

const char* const kSignerName = "Image Signer";
// Used unless a test passes its own flags. Without network access the results depend only on local
// files.
const SecCSFlags kCheckFlags = kSecCSDoNotValidateResources | kSecCSNoNetworkAccess;

// Gives an empty Held when the data is refused. Callers that care about the reason pass status;
// the others test the result for null. The Held takes over the new reference.
Held<SecRequirementRef> makeRequirement(const std::string& text, OSStatus* status = nullptr) {
    Held<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                      static_cast<CFIndex>(text.size())));
    SecRequirementRef requirement = nullptr;
    const OSStatus result = SecRequirementCreateWithData(data.get(), kSecCSDefaultFlags, &requirement);
    if (status != nullptr) *status = result;
    return Held<SecRequirementRef>(requirement);
}

// Returns the status of creating the code object if that fails, otherwise that of the validity
// check, so an expected value in the tables may come from either step. A null requirement leaves
// only the signature to be checked.
OSStatus check(const std::string& path, SecRequirementRef requirement, SecCSFlags flags = kCheckFlags) {
    Held<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), false));
    SecStaticCodeRef code = nullptr;
    const OSStatus created = SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, &code);
    // Taken into a Held before the first return, so that the code object is released on each way
    // out.
    Held<SecStaticCodeRef> holder(code);
    if (created != errSecSuccess) return created;
    return SecStaticCodeCheckValidity(code, flags, requirement);
}

// A CA and a signer it accepts by name, made once for the program.
struct Identities {
    Identities()
        : ca(qensub_test::makeCA(root.path(), "Test CA")),
          signer(qensub_test::makeSigner(root.path(), kSignerName, ca)) {}
    // Members are initialized in the order of their declaration, whatever the initializer list
    // says. The folder must come before the identities made in it, and ca before signer, which is
    // made from it.
    qensub_test::TemporaryFolder root;
    SigningIdentity ca, signer;
};

const Identities& identities() {
    // Made at the first call and kept until the program ends, so tests that need no shared
    // identity do not pay for it.
    static const Identities made;
    return made;
}

// A folder with an image signed by the shared signer, and a requirement accepting it.
struct SignedImage {
    // Failures throw because a fatal gtest assertion cannot be used in a constructor; the
    // exception keeps a test from running on a half-made image.
    SignedImage() : ca(identities().ca), signer(identities().signer) {
        folder = root.file("images");
        if (mkdir(folder.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed");
        image = folder + "/libimage.so";
        // The literal is split because a hex escape takes in all hex digits that follow, and the E
        // of "ELF" is one. The 17 bytes of text and 4096 of padding make 4113 bytes, so offset
        // 100, which a case below changes, lies in the padding.
        qensub_test::writeFile(image, std::string("\x7f"
                                                  "ELF image bytes ") +
                                          std::string(4096, 'x'));
        qensub_test::signFile(image, signer);
        // The signer's name is the second of two accepted names, so a check that looked only at
        // the first would fail here.
        requirement =
            makeRequirement(qensub_test::requirementText({"Another Name", kSignerName}, {ca.certificate}));
        if (requirement == nullptr) throw std::runtime_error("no requirement");
    }

    qensub_test::TemporaryFolder root;
    std::string folder, image;
    const SigningIdentity ca, signer;
    Held<SecRequirementRef> requirement;
};

struct ImageCase {
    const char* name;
    std::function<void(SignedImage&)> change;
    OSStatus expected;
};

// The offset must lie inside the file. Flipping the lowest bit changes the content but not the
// length: "x", 0x78, becomes "y", 0x79.
void flipOneByte(const std::string& path, size_t offset) {
    std::string bytes = qensub_test::readFile(path);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    qensub_test::writeFile(path, bytes);
}

std::string baseName(const std::string& path) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole string is
    // returned.
    return path.substr(path.rfind('/') + 1);
}

// Moves "<image>.sig" into the image folder's "qensub-signatures", made with mode.
void moveSignatureAside(SignedImage& t, mode_t mode) {
    const std::string folder = t.folder + "/qensub-signatures";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    // The mode given to mkdir is cut by the umask: with 022, a request for 0777 would give 0755
    // and the writable-folder case would test nothing. chmod sets it exactly.
    ASSERT_EQ(0, chmod(folder.c_str(), mode));
    ASSERT_EQ(0, rename((t.image + ".sig").c_str(), (folder + "/" + baseName(t.image) + ".sig").c_str()));
}

// Each case changes one aspect of a good image. Permission cases leave image and signature intact,
// so their refusal can only come from who may write to the image, the signature or a folder
// holding them.
TEST(SecStaticCode, CheckGivesTheResultOfEachCase) {
    const ImageCase cases[] = {
        {"signed and trusted", [](SignedImage&) {}, errSecSuccess},
        {"no signature file", [](SignedImage& t) { ASSERT_EQ(0, unlink((t.image + ".sig").c_str())); },
         errSecCSUnsigned},
        {"signature in the folder of signatures", [](SignedImage& t) { moveSignatureAside(t, 0755); },
         errSecSuccess},
        {"folder of signatures writable by others", [](SignedImage& t) { moveSignatureAside(t, 0777); },
         errSecCSBadResource},
        {"folder of signatures without this image's",
         [](SignedImage& t) {
             // The folder of signatures exists but has none under this image's name, which counts
             // as unsigned and not as a bad signature.
             moveSignatureAside(t, 0755);
             ASSERT_EQ(0, rename((t.folder + "/qensub-signatures/" + baseName(t.image) + ".sig").c_str(),
                                 (t.folder + "/qensub-signatures/other.sig").c_str()));
         },
         errSecCSUnsigned},
        {"one byte of the image changed", [](SignedImage& t) { flipOneByte(t.image, 100); },
         errSecCSSignatureFailed},
        {"signature file of junk", [](SignedImage& t) { qensub_test::writeFile(t.image + ".sig", "junk"); },
         errSecCSBadObjectFormat},
        {"signed by another CA",
         [](SignedImage& t) {
             // The signer has the accepted name but comes from another CA. The signature itself
             // matches the image, so the failure is that of the requirement: a name counts only
             // together with the anchor.
             const SigningIdentity other = qensub_test::makeCA(t.root.path(), "Other CA");
             qensub_test::signFile(t.image, qensub_test::makeSigner(t.root.path(), kSignerName, other));
         },
         errSecCSReqFailed},
        {"signer name not accepted",
         [](SignedImage& t) {
             // The CA is the right one, and the name merely begins with an accepted one, so names
             // must match as a whole.
             qensub_test::signFile(t.image, qensub_test::makeSigner(t.root.path(), "Image Signer 2", t.ca));
         },
         errSecCSReqFailed},
        {"signed by the CA itself, whose name is not accepted",
         [](SignedImage& t) { qensub_test::signFile(t.image, t.ca); }, errSecCSReqFailed},
        {"image writable by others", [](SignedImage& t) { ASSERT_EQ(0, chmod(t.image.c_str(), 0646)); },
         errSecCSBadResource},
        {"signature writable by others",
         [](SignedImage& t) { ASSERT_EQ(0, chmod((t.image + ".sig").c_str(), 0646)); }, errSecCSBadResource},
        {"folder writable by others", [](SignedImage& t) { ASSERT_EQ(0, chmod(t.folder.c_str(), 0777)); },
         errSecCSBadResource},
        {"image writable by its group, not root's",
         [](SignedImage& t) {
             ASSERT_EQ(0, chmod(t.image.c_str(), 0664));
             // Files made by root normally have root's group, which this case must not have. The
             // group is changed then; the user ID of -1 leaves the owner as it is.
             if (geteuid() == 0) {
                 ASSERT_EQ(0, chown(t.image.c_str(), static_cast<uid_t>(-1), 65534));
             }
         },
         errSecCSBadResource},
        {"folder writable by its group, not root's",
         [](SignedImage& t) {
             ASSERT_EQ(0, chmod(t.folder.c_str(), 0775));
             // As for the image above: when run as root, the folder needs a group other than
             // root's for the case to mean what its name says.
             if (geteuid() == 0) {
                 ASSERT_EQ(0, chown(t.folder.c_str(), static_cast<uid_t>(-1), 65534));
             }
         },
         errSecCSBadResource},
        {"sticky folder writable by others",
         [](SignedImage& t) { ASSERT_EQ(0, chmod(t.folder.c_str(), 01777)); }, errSecCSBadResource},
        {"no image", [](SignedImage& t) { ASSERT_EQ(0, unlink(t.image.c_str())); },
         errSecCSStaticCodeNotFound},
        {"image is a folder",
         [](SignedImage& t) {
             // Something still exists at the path, and the old signature still lies beside it, but
             // only a regular file counts as an image.
             ASSERT_EQ(0, unlink(t.image.c_str()));
             ASSERT_EQ(0, mkdir(t.image.c_str(), 0755));
         },
         errSecCSStaticCodeNotFound},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each round, so that no case sees the changes of the one before.
        SignedImage fresh;
        c.change(fresh);
        EXPECT_EQ(c.expected, check(fresh.image, fresh.requirement.get()));
    }
}

TEST(SecStaticCode, WithoutRequirementOnlyTheSignatureCounts) {
    SignedImage t;
    // Signs again with a CA and a name that the requirement of the image does not list. With a
    // null requirement that must not matter, while a changed byte still has to be found.
    qensub_test::signFile(t.image, qensub_test::makeSigner(t.root.path(), "Anybody",
                                                           qensub_test::makeCA(t.root.path(), "Any CA")));
    EXPECT_EQ(errSecSuccess, check(t.image, nullptr));
    flipOneByte(t.image, 0);
    EXPECT_EQ(errSecCSSignatureFailed, check(t.image, nullptr));
}

TEST(SecStaticCode, ALinkToTheImageIsCheckedAsTheFileItNames) {
    SignedImage t;
    // The link lies outside the image folder and has no "link.so.sig" beside it, so success means
    // that the signature was looked up next to the file the link names.
    const std::string link = t.root.file("link.so");
    ASSERT_EQ(0, symlink(t.image.c_str(), link.c_str()));
    EXPECT_EQ(errSecSuccess, check(link, t.requirement.get()));
}

// The image this process mapped has been replaced by another, also signed, file: the check refuses it.
TEST(SecStaticCode, AReplacedMappedImageIsRefused) {
    SignedImage t;
    const int fd = open(t.image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info;
    ASSERT_EQ(0, fstat(fd, &info));
    void* mapping = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor and goes on referring to the file that was
    // opened.
    close(fd);
    ASSERT_NE(MAP_FAILED, mapping);
    EXPECT_EQ(errSecSuccess, check(t.image, t.requirement.get()));

    const std::string replacement = t.folder + "/replacement.so";
    qensub_test::writeFile(replacement, "other signed bytes");
    qensub_test::signFile(replacement, t.signer);
    // Renaming over the old names puts new files at the same paths, while the mapping keeps the
    // old image alive. Signature and image are both moved before the next check, so that they
    // belong together when it runs.
    ASSERT_EQ(0, rename((replacement + ".sig").c_str(), (t.image + ".sig").c_str()));
    ASSERT_EQ(0, rename(replacement.c_str(), t.image.c_str()));
    EXPECT_EQ(errSecCSBadResource, check(t.image, t.requirement.get()));
    // With the mapping gone the same files pass, which shows that the refusal came from the
    // mapping and not from the replacement or its signature.
    munmap(mapping, static_cast<size_t>(info.st_size));
    EXPECT_EQ(errSecSuccess, check(t.image, t.requirement.get()));
}

TEST(SecStaticCode, UnknownFlagsAreRefused) {
    SignedImage t;
    // One flag that is not supported refuses the whole call, even beside supported ones, instead
    // of being ignored.
    EXPECT_EQ(errSecCSInvalidFlags, check(t.image, t.requirement.get(), kCheckFlags | 1u));
    EXPECT_EQ(errSecSuccess, check(t.image, t.requirement.get(), kSecCSDefaultFlags));
}

TEST(SecRequirement, DataOutsideTheFormIsRefused) {
    qensub_test::TemporaryFolder root;
    const SigningIdentity ca = qensub_test::makeCA(root.path(), "Form CA");
    const std::string anchor = qensub_test::readFile(ca.certificate);
    // The accepted form is a version line, one or more signer lines, whose names may contain
    // spaces, and then the anchor certificate with nothing after it. The NUL case states its
    // length, 21 bytes for the first line and 11 for the second, because the literal would
    // otherwise end at the NUL.
    const struct {
        const char* name;
        std::string text;
        OSStatus expected;
    } cases[] = {
        {"the form", "qensub-requirement 1\nsigner A\nsigner B C\n" + anchor, errSecSuccess},
        {"empty", "", errSecCSReqInvalid},
        {"another version", "qensub-requirement 2\nsigner A\n" + anchor, errSecCSReqInvalid},
        {"no signer", "qensub-requirement 1\n" + anchor, errSecCSReqInvalid},
        {"empty signer name", "qensub-requirement 1\nsigner \n" + anchor, errSecCSReqInvalid},
        {"no anchor", "qensub-requirement 1\nsigner A\n", errSecCSReqInvalid},
        {"anchor cut short", "qensub-requirement 1\nsigner A\n" + anchor.substr(0, anchor.size() / 2),
         errSecCSReqInvalid},
        {"junk after the anchor", "qensub-requirement 1\nsigner A\n" + anchor + "junk\n", errSecCSReqInvalid},
        {"a NUL byte", std::string("qensub-requirement 1\nsigner A\0B\n", 32) + anchor, errSecCSReqInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value that no case expects, so a call that never sets the status fails the
        // comparison.
        OSStatus status = 1;
        Held<SecRequirementRef> requirement = makeRequirement(c.text, &status);
        EXPECT_EQ(c.expected, status);
        // An object must exist exactly when the status is success, so callers may rely on either
        // of the two.
        EXPECT_EQ(c.expected == errSecSuccess, requirement != nullptr);
        if (requirement != nullptr) {
            EXPECT_EQ(SecRequirementGetTypeID(), CFGetTypeID(requirement.get()));
        }
    }
}

// The build signs its own libraries with its identity and holds them to its requirement.
TEST(BuildSigning, TheBuildsLibrariesMeetTheBuildsRequirement) {
    const std::string requirementText =
        qensub_test::readFile(qensub_test::buildSigningFolder() + "/requirement.txt");
    Held<SecRequirementRef> requirement = makeRequirement(requirementText);
    // This has to stop the test: with a null requirement the checks below would accept a valid
    // signature by anybody.
    ASSERT_NE(nullptr, requirement);
    const std::string binary = qensub_test::buildFolder();
    for (const char* library : {"/platform/libQenPlatformQenBase.so.0",
                                "/platform/libQenPlatformSecurity.so.0", "/libQenSubmission.so.0"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(errSecSuccess, check(binary + library, requirement.get()));
    }
}

} // namespace

// The product registry read from module files written by Python's plistlib, and the data silo paths,
// both below a root folder (QenBaseSetPathRoot).
#include "CFTestSupport.h"
#include "TestSupport.h"

#include <QenBase/QenBasePaths.h>
#include <QenBase/QenRegistry.h>
#include <QenBase/QenSiloedPath.h>
#include <QenBase/ZSharedObject.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace {

using qensub_test::cfString;
using qensub_test::text;

// Writes property lists into a temporary root with Python, then reads them back through the
// registry and checks which modules it accepts; the last test checks silo paths below the same
// root. The fixture points the library's path root at its folder and resets it at the end, so
// tests do not see each other's files. modules writes, lookUp fetches by identifier, and a
// dynamic_cast tells a Product from a Layout. Results of copy calls belong to the caller and go
// into a holder when not null, while results of get calls are borrowed.
class Registry : public ::testing::Test {
protected:
    Registry() {
        // Python's open does not make folders, so the registry folder has to exist before modules
        // runs.
        std::filesystem::create_directories(folder());
        QenBaseSetPathRoot(_root.path().c_str());
    }
    // Runs before _root is destroyed, so the path root is reset while the folder still exists.
    ~Registry() override { QenBaseSetPathRoot(nullptr); }

    std::string folder() const { return _root.path() + "/var/lib/qensub/registry"; }

    // Module files from Python values, written by one run of plistlib.
    void modules(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string program = "import plistlib\n";
        // Identifier and folder stand in single-quoted Python strings, so they must hold no quote
        // or backslash. Opening with wb replaces a file of the same name.
        for (const auto& [identifier, pythonValue] : files)
            program += "plistlib.dump(" + pythonValue + ", open('" + folder() + "/" + identifier +
                       ".plist', 'wb'))\n";
        // The stream is a temporary and closes at the end of the statement, so the script is
        // complete when Python starts.
        std::ofstream(_root.file("write.py")) << program;
        ASSERT_EQ(qensub_test::runCommand("python3 '" + _root.file("write.py") + "'"), 0) << program;
    }

    ZStSharedObject<QenRegistry::Module> lookUp(const std::string& identifier) {
        return ZStSharedObject<QenRegistry::Module>(
            QenRegistry::Registry::get().copyModuleWithId(cfString(identifier).get()), false);
    }

    qensub_test::TemporaryFolder _root;
};

TEST_F(Registry, ProductsWithAndWithoutALayout) {
    modules(
        {{"com.qenvale.suite", "{'Type': 'Product', 'Name': 'Suite', 'Version': '4.2f7', 'Language': 'en', "
                               "'Layout': 'com.qenvale.suite.layout'}"},
         {"com.qenvale.suite.layout",
          "{'Type': 'Layout', 'Name': 'Suite Home', 'Language': 'de', 'Channel': 'beta'}"},
         {"com.qenvale.bare", "{'Type': 'Product', 'Version': '1.0d1'}"}});

    ZStSharedObject<QenRegistry::Module> suite = lookUp("com.qenvale.suite");
    auto* product = dynamic_cast<QenRegistry::Product*>(suite.Get());
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(text(product->getVersion()), "4.2f7");
    EXPECT_EQ(text(product->getLanguage()), "en");
    qensub_test::Held<CFStringRef> name(product->copyName());
    EXPECT_EQ(text(name.get()), "Suite");
    ZStSharedObject<QenRegistry::Layout> layout(product->copyLayout(), false);
    ASSERT_NE(layout.Get(), nullptr);
    EXPECT_EQ(text(layout->getChannel()), "beta");
    EXPECT_EQ(text(layout->getLanguage()), "de");
    qensub_test::Held<CFStringRef> layoutName(layout->copyName());
    EXPECT_EQ(text(layoutName.get()), "Suite Home");

    ZStSharedObject<QenRegistry::Module> bare = lookUp("com.qenvale.bare");
    auto* bareProduct = dynamic_cast<QenRegistry::Product*>(bare.Get());
    ASSERT_NE(bareProduct, nullptr);
    // Missing keys give null from both get and copy calls, not an empty string.
    EXPECT_EQ(bareProduct->copyLayout(), nullptr);
    EXPECT_EQ(bareProduct->copyName(), nullptr);
    EXPECT_EQ(bareProduct->getLanguage(), nullptr);
    EXPECT_NE(dynamic_cast<QenRegistry::Layout*>(lookUp("com.qenvale.suite.layout").Get()), nullptr);
}

// Every lookup sees the file as it is then: rewritten in place with as many bytes, broken, mended,
// removed, and as another root's file.
TEST_F(Registry, ALookupSeesTheFileAsItIsNow) {
    const auto version = [this](const char* identifier) -> std::string {
        ZStSharedObject<QenRegistry::Module> module = lookUp(identifier);
        return module.Get() != nullptr ? text(module->getVersion()) : "<no module>";
    };
    const std::string file = folder() + "/com.qenvale.p.plist";
    modules({{"com.qenvale.p", "{'Type': 'Product', 'Version': '1.0'}"}});
    EXPECT_EQ(version("com.qenvale.p"), "1.0");
    // The new file has the same size as the old one, so a lookup that compared sizes alone would
    // still answer 1.0.
    modules({{"com.qenvale.p", "{'Type': 'Product', 'Version': '2.0'}"}});
    EXPECT_EQ(version("com.qenvale.p"), "2.0");
    std::ofstream(file, std::ios::trunc) << "not a property list";
    EXPECT_EQ(version("com.qenvale.p"), "<no module>");
    modules({{"com.qenvale.p", "{'Type': 'Product', 'Version': '2.0'}"}});
    EXPECT_EQ(version("com.qenvale.p"), "2.0");
    std::filesystem::remove(file);
    EXPECT_EQ(version("com.qenvale.p"), "<no module>");

    qensub_test::TemporaryFolder other;
    std::filesystem::create_directories(other.path() + "/var/lib/qensub/registry");
    // 3.0 is copied to the other root before the first is rewritten as 4.0, so the same identifier
    // has a different version in each root and the answer tells which one was read.
    modules({{"com.qenvale.p", "{'Type': 'Product', 'Version': '3.0'}"}});
    std::filesystem::copy_file(file, other.path() + "/var/lib/qensub/registry/com.qenvale.p.plist");
    modules({{"com.qenvale.p", "{'Type': 'Product', 'Version': '4.0'}"}});
    QenBaseSetPathRoot(other.path().c_str());
    EXPECT_EQ(version("com.qenvale.p"), "3.0");
    QenBaseSetPathRoot(_root.path().c_str());
    EXPECT_EQ(version("com.qenvale.p"), "4.0");
}

TEST_F(Registry, FilesOfAnotherShapeAndBadIdentifiersNameNoModule) {
    // A wrong type in Version or Layout rejects the whole module, while a Layout that names
    // nothing usable does not: such a product is found and only its copyLayout gives null.
    modules({{"array", "['Product']"},
             {"no-type", "{'Name': 'x'}"},
             {"other-type", "{'Type': 'Plugin'}"},
             {"number-version", "{'Type': 'Product', 'Version': 4}"},
             {"layout-not-a-string", "{'Type': 'Product', 'Layout': ['x']}"},
             {"dangling-layout", "{'Type': 'Product', 'Layout': 'missing'}"},
             {"layout-is-a-product", "{'Type': 'Product', 'Layout': 'dangling-layout'}"},
             {"../escape", "{'Type': 'Product'}"}}); // "../escape" is written outside the folder
    std::ofstream(folder() + "/garbage.plist") << "not a property list";
    std::filesystem::create_directories(folder() + "/folder.plist");
    // ../escape has a readable product file, so null here shows that the identifier itself is
    // refused, not that the file is missing.
    for (const char* identifier : {"array", "no-type", "other-type", "number-version", "layout-not-a-string",
                                   "garbage", "folder", "missing", "../escape", "", ".", "..", "a/b"}) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(lookUp(identifier).Get(), nullptr);
    }
    for (const char* identifier : {"dangling-layout", "layout-is-a-product"}) {
        ZStSharedObject<QenRegistry::Module> found = lookUp(identifier);
        auto* product = dynamic_cast<QenRegistry::Product*>(found.Get());
        ASSERT_NE(product, nullptr) << identifier;
        EXPECT_EQ(product->copyLayout(), nullptr) << identifier;
    }
    EXPECT_EQ(QenRegistry::Registry::get().copyModuleWithId(nullptr), nullptr);
}

TEST_F(Registry, SiloedPathsStayInsideTheSilo) {
    // The file need not exist, as only the path is built. The caller owns the text and gives it
    // back with free.
    char* path = QenCreateSiloedPath(nullptr, "Submissions/StatPing.xml", nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), _root.path() + "/var/lib/qensub/silo/Submissions/StatPing.xml");
    std::free(path);
    // Each part between slashes must be a real name. a/./b and a//b would stay inside the silo but
    // are refused too, as are an empty path and a trailing slash.
    for (const char* refused : {"/etc/passwd", "../x", "a/../../x", "a/./b", "a//b", "", "a/"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(QenCreateSiloedPath(nullptr, refused, nullptr), nullptr);
    }
    EXPECT_EQ(QenCreateSiloedPath(nullptr, nullptr, nullptr), nullptr);
}

} // namespace

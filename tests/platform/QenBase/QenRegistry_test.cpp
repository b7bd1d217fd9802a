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

namespace {

using qensub_test::cfString;
using qensub_test::text;

class Registry : public ::testing::Test {
protected:
    Registry() {
        std::filesystem::create_directories(folder());
        QenBaseSetPathRoot(_root.path().c_str());
    }
    ~Registry() override { QenBaseSetPathRoot(nullptr); }

    std::string folder() const { return _root.path() + "/var/lib/qensub/registry"; }

    // A module file from a Python value.
    void module(const std::string& identifier, const std::string& pythonValue) {
        const std::string command = "python3 -c \"import plistlib,sys; plistlib.dump(" + pythonValue +
                                    ", open(sys.argv[1], 'wb'))\" '" + folder() + "/" + identifier + ".plist'";
        ASSERT_EQ(qensub_test::runCommand(command), 0) << command;
    }

    ZStSharedObject<QenRegistry::Module> lookUp(const std::string& identifier) {
        return ZStSharedObject<QenRegistry::Module>(
            QenRegistry::Registry::get().copyModuleWithId(cfString(identifier).get()), false);
    }

    qensub_test::TemporaryFolder _root;
};

TEST_F(Registry, ProductsWithAndWithoutALayout) {
    module("com.qenvale.suite", "{'Type': 'Product', 'Name': 'Suite', 'Version': '4.2f7', 'Language': 'en', "
                                "'Layout': 'com.qenvale.suite.layout'}");
    module("com.qenvale.suite.layout",
           "{'Type': 'Layout', 'Name': 'Suite Home', 'Language': 'de', 'Channel': 'beta'}");
    module("com.qenvale.bare", "{'Type': 'Product', 'Version': '1.0d1'}");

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
    EXPECT_EQ(bareProduct->copyLayout(), nullptr);
    EXPECT_EQ(bareProduct->copyName(), nullptr);
    EXPECT_EQ(bareProduct->getLanguage(), nullptr);
    EXPECT_NE(dynamic_cast<QenRegistry::Layout*>(lookUp("com.qenvale.suite.layout").Get()), nullptr);
}

TEST_F(Registry, FilesOfAnotherShapeAndBadIdentifiersNameNoModule) {
    module("array", "['Product']");
    module("no-type", "{'Name': 'x'}");
    module("other-type", "{'Type': 'Plugin'}");
    module("number-version", "{'Type': 'Product', 'Version': 4}");
    module("layout-not-a-string", "{'Type': 'Product', 'Layout': ['x']}");
    module("dangling-layout", "{'Type': 'Product', 'Layout': 'missing'}");
    module("layout-is-a-product", "{'Type': 'Product', 'Layout': 'dangling-layout'}");
    std::ofstream(folder() + "/garbage.plist") << "not a property list";
    std::filesystem::create_directories(folder() + "/folder.plist");
    module("../escape", "{'Type': 'Product'}"); // written outside the folder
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
    char* path = QenCreateSiloedPath(nullptr, "Submissions/StatPing.xml", nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), _root.path() + "/var/lib/qensub/silo/Submissions/StatPing.xml");
    std::free(path);
    for (const char* refused : {"/etc/passwd", "../x", "a/../../x", "a/./b", "a//b", "", "a/"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(QenCreateSiloedPath(nullptr, refused, nullptr), nullptr);
    }
    EXPECT_EQ(QenCreateSiloedPath(nullptr, nullptr, nullptr), nullptr);
}

} // namespace

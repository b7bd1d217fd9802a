// A store folder of the test's own, and helpers to open domains in it.
#pragma once

#include <QenSharedSettings2/QenSharedSettings2.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace qss_test {

inline std::error_code code(QenSS::ErrorCode value) {
    return QenSS::make_error_code(value);
}

class DomainTest : public ::testing::Test {
protected:
    void SetUp() override { QenSS::SetStoreFolder(storeFolder()); }

    std::string storeFolder() const { return _folder.path() + "/store"; }
    std::string databasePath(const std::string& domain = "submissionSDK") const {
        return storeFolder() + "/" + domain + ".db";
    }

    // A newly opened domain object (its own connection); fails the test when it cannot be opened.
    std::shared_ptr<QenSS::QSSDomain> open(const char* domain = "submissionSDK") const {
        std::shared_ptr<QenSS::QSSDomain> result;
        EXPECT_EQ(
            QenSS::QSSDomain::Create(result, domain, "DataStore-QSSClient", "/nonexistent/embedded", false),
            code(QenSS::ErrorCode::kSuccess));
        return result;
    }

    qensub_test::TemporaryFolder _folder;
};

} // namespace qss_test

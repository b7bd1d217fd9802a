// DataStoreDomain: opening the domain and forwarding the domain interface with uniform failure reports.
#include <QenSubmission/DataStoreDomain.h>

#include "state/DataStoreReport.h"
#include "state/StatePaths.h"

#include <QenBase/QenException.h>

namespace QenSubSDK {
namespace {

constexpr char kDomainName[] = "submissionSDK";
constexpr char kClientName[] = "DataStore-QSSClient";

std::error_code reported(const char* name, const std::error_code& code) {
    if (code != QenSS::ErrorCode::kSuccess) reportDataStoreFailure(name, "failed", code);
    return code;
}

} // namespace

DataStoreDomain::DataStoreDomain(const ConstructionKey&, bool embedded) {
    const std::string embeddedPath = StatePaths::embeddedDomainPath();
    const std::error_code code =
        QenSS::QSSDomain::Create(_domain, kDomainName, kClientName, embeddedPath.c_str(), embedded);
    if (code != QenSS::ErrorCode::kSuccess)
        throw QenException::StdErrException(code, "Failed to allocate QSSDomain Object");
}

std::error_code DataStoreDomain::Create(std::shared_ptr<DataStoreDomain>& outDomain, bool embedded) {
    try {
        outDomain = std::make_shared<DataStoreDomain>(ConstructionKey(), embedded);
    } catch (const QenException::StdErrException& exception) {
        reportDataStoreFailure("constructor", "exception", exception.code());
        return exception.code();
    } catch (const std::exception&) {
        // No memory for the object: reported like a failed opening.
        const std::error_code code = QenSS::make_error_code(QenSS::ErrorCode::kGeneralFailure);
        reportDataStoreFailure("constructor", "exception", code);
        return code;
    }
    return QenSS::make_error_code(QenSS::ErrorCode::kSuccess);
}

void DataStoreDomain::ReportFailure(const char* name, const char* message, const std::error_code& code) {
    reportDataStoreFailure(name, message, code);
}

std::error_code DataStoreDomain::DeleteAndCommit(const char* key) {
    return reported("DeleteAndCommit", _domain->DeleteAndCommit(key));
}

std::error_code DataStoreDomain::Delete(const char* key) {
    return reported("Delete", _domain->Delete(key));
}

std::error_code DataStoreDomain::CreateTransaction() {
    return reported("CreateTransaction", _domain->CreateTransaction());
}

std::error_code DataStoreDomain::CommitTransaction() {
    return reported("CommitTransaction", _domain->CommitTransaction());
}

std::error_code DataStoreDomain::CommitTransaction(QenSS::CommitCompletion& completion) {
    return reported("CommitTransaction", _domain->CommitTransaction(completion));
}

std::error_code DataStoreDomain::AddObserver(dispatch_queue_t queue,
                                             const std::shared_ptr<QenSS::IObserver>& observer) {
    return reported("AddObserver", _domain->AddObserver(queue, observer));
}

std::error_code DataStoreDomain::RemoveObserver(const std::shared_ptr<QenSS::IObserver>& observer) {
    return reported("RemoveObserver", _domain->RemoveObserver(observer));
}

std::error_code DataStoreDomain::PerformBlock(const QenSS::DomainBlock& block) {
    return _domain->PerformBlock(block);
}

std::error_code DataStoreDomain::getDomain(std::shared_ptr<QenSS::QSSDomain>& outDomain) {
    if (!_domain) return QenSS::make_error_code(QenSS::ErrorCode::kGeneralFailure);
    outDomain = _domain;
    return QenSS::make_error_code(QenSS::ErrorCode::kSuccess);
}

} // namespace QenSubSDK

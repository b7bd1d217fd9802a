// What the C interface offers beside reports: version, status names, freeing, the state's root and the
// machine identity.
#include "capi/CallGuard.h"
#include "capi/ReportHandle.h"

#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/StatePaths.h>

#include <cstdlib>
#include <memory>

using namespace QenSubSDK;
using namespace QenSubSDK::CInterface;

namespace {

void throwStateFailure(const char* what, const std::error_code& code) {
    throw CallFailure(QENSUB_ERROR_STATE, std::string(what) + " (" + std::to_string(code.value()) + ")");
}

std::string machineID() {
    const std::error_code success = QenSS::make_error_code(QenSS::ErrorCode::kSuccess);
    std::shared_ptr<DataStoreDomain> domain;
    std::error_code code = DataStoreDomain::Create(domain, false);
    if (code != success) throwStateFailure("the data store cannot be opened", code);
    std::shared_ptr<QenSS::IUUID> guid;
    code = domain->GetMachineGUID(guid);
    if (code != success || !guid) throwStateFailure("the machine identity cannot be read", code);
    ZCFObject<CFStringRef> text(guid->CreateString());
    if (!text) throwStateFailure("the machine identity has no text", code);
    return utf8(text);
}

} // namespace

extern "C" {

const char* qensub_version(void) {
    return QENSUB_VERSION_TEXT;
}

const char* qensub_status_name(qensub_status status) {
    switch (numberOf(status)) {
    case QENSUB_OK:
        return "QENSUB_OK";
    case QENSUB_ERROR_ARGUMENT:
        return "QENSUB_ERROR_ARGUMENT";
    case QENSUB_ERROR_UNKNOWN_NAME:
        return "QENSUB_ERROR_UNKNOWN_NAME";
    case QENSUB_ERROR_WRONG_TYPE:
        return "QENSUB_ERROR_WRONG_TYPE";
    case QENSUB_ERROR_NOT_FOUND:
        return "QENSUB_ERROR_NOT_FOUND";
    case QENSUB_ERROR_NOT_A_REPORT:
        return "QENSUB_ERROR_NOT_A_REPORT";
    case QENSUB_ERROR_CONTROL_FILE:
        return "QENSUB_ERROR_CONTROL_FILE";
    case QENSUB_ERROR_INCOMPLETE:
        return "QENSUB_ERROR_INCOMPLETE";
    case QENSUB_ERROR_ENGINE:
        return "QENSUB_ERROR_ENGINE";
    case QENSUB_ERROR_SEND:
        return "QENSUB_ERROR_SEND";
    case QENSUB_ERROR_NO_MEMORY:
        return "QENSUB_ERROR_NO_MEMORY";
    case QENSUB_ERROR_STATE:
        return "QENSUB_ERROR_STATE";
    case QENSUB_ERROR_INTERNAL:
        return "QENSUB_ERROR_INTERNAL";
    }
    return "unknown status";
}

void qensub_free(void* block) {
    std::free(block);
}

qensub_status qensub_set_state_root(const char* root, qensub_error* error) {
    return guard(error, [&] { SetPersistentStateRoot(root); });
}

qensub_status qensub_copy_machine_id(char** out_text, qensub_error* error) {
    return guard(error, [&] {
        require(out_text, "out_text");
        *out_text = copyOut(machineID());
    });
}

} // extern "C"

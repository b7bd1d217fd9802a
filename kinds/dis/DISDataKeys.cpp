// The header names of the DIS data keys.
#include <QenSubmission/DIS.h>

namespace QenSubSDK::DIS {
namespace {

constexpr unsigned kLastKey = 55;

// Indexed by the DataKey number; "" for the numbers without a name.
// clang-format off
const char* const kKeyNames[kLastKey + 1] = {
    "X-Platform-GUID",
    "X-Platform-EnterpriseID",
    "X-Platform-Correlator",
    "X-Platform-System",
    "X-Platform-Language",
    "X-Platform-Country",
    "X-Platform-Processor",
    "X-Platform-Scanner",
    "X-Scan-Technology",
    "X-Scan-Engine-Version",
    "X-Client-SCD-Sequence",
    "X-Date-Created",
    "X-Date-Modified",
    "X-Date-Quarantined",
    "X-Date-Detected",
    "", "", "", "", "", "", "", "", "", "", "", // 15 to 25
    "X-Sample-Category",
    "X-Date-Submitted",
    "X-Sample-Checksum",
    "", "", // 29, 30
    "X-SubmissionRetry-Count",
    "X-Checksum-Method",
    "X-Content-Checksum",
    "X-Scan-Signatures-Sequence",
    "X-Scan-Signatures-Version",
    "X-Client-Scan-Signatures-Sequence",
    "X-Client-Scan-Signatures-Version",
    "X-Client-Scan-Technology",
    "", "", "", "", "", // 39 to 43
    "X-Scan-Sub-Engine",
    "X-Client-Scan-Sub-Engine",
    "", // 46
    "X-Scan-Threat-Categories",
    "X-Client-Scan-Threat-Categories",
    "", // 49
    "X-Customer-Type",
    "X-Customer-Name",
    "X-Customer-Identifier",
    "X-Customer-Contact-Name",
    "X-Customer-Contact-Email",
    "X-Customer-Contact-Telephone",
};
// clang-format on

} // namespace

CFStringRef Base::copyKeyNameForID(unsigned int key) {
    if (key > kLastKey || kKeyNames[key][0] == '\0') return nullptr;
    return CFStringCreateWithCStringNoCopy(kCFAllocatorDefault, kKeyNames[key], kCFStringEncodingASCII,
                                           kCFAllocatorNull);
}

} // namespace QenSubSDK::DIS

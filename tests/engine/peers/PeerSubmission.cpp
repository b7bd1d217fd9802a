#include "PeerSubmission.h"

#include "CFTestSupport.h"

#include <vector>

namespace engine_peers {

PeerSubmission::PeerSubmission(size_t dataBytes, bool withData) {
    setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, CFSTR("PEER"));
    setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey, CFSTR("EngineTests"));
    setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey, CFSTR("Peer"));
    if (!withData) return;
    setSubmissionDataValue(CFSTR("Kind"), CFSTR("detection"));
    int count = 42;
    qensub_test::Held<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &count));
    setSubmissionDataValue(CFSTR("Count"), number.get());
    const std::vector<UInt8> filler(dataBytes, 'd');
    qensub_test::Held<CFDataRef> data(
        CFDataCreate(nullptr, filler.data(), static_cast<CFIndex>(filler.size())));
    setSubmissionDataValue(CFSTR("Payload"), data.get());
}

} // namespace engine_peers

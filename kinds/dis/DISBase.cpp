// DIS submissions: construction with the platform facts, rebuilding, data keys and the values added
// before a send.
#include <QenSubmission/DIS.h>

#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

namespace QenSubSDK::DIS {

const CFStringRef kDISPingServiceName = CFSTR("DIS_Ping_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}");
const CFStringRef kDISSubmissionServiceName = CFSTR("DIS_Submission_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}");

namespace {

constexpr int32_t kKindSample = 0;
constexpr int32_t kKindDetection = 1;
constexpr int32_t kKindUnknown = 255;

void setDate(Base& submission, DataKey key) {
    ZCFObject<CFDateRef> now(CFDateCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent()), true);
    submission.setSubmissionDataValue(key, now.get());
}

} // namespace

Base::Base(int kind) : _kind(kind) {
    setSubmissionDataValue(kDataKeyPlatformGUID, getPlatformGUID());
    setSubmissionDataValue(kDataKeyPlatformEnterpriseID, getPlatformEnterpriseId());
    setSubmissionDataValue(kDataKeyPlatformSystem, getPlatformVersion());
    setSubmissionDataValue(kDataKeyPlatformProcessor, getPlatformCPU());
    int country = -1;
    CFStringRef language = getPlatformCountryCode(country);
    const SInt32 countryNumber = country;
    ZCFObject<CFNumberRef> countryValue(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &countryNumber), true);
    setSubmissionDataValue(kDataKeyPlatformCountry, countryValue.get());
    setSubmissionDataValue(kDataKeyPlatformLanguage, language);
    setDate(*this, kDataKeyDateCreated);
    setSubmissionDataValue(kDataKeyChecksumMethod, CFSTR("md5"));
}

Base::Base(const void* serialized) : Submission(serialized), _kind(kKindUnknown) {
    const void* controlID = getProperty(kQenSubSDKSubmissionControlIDKey);
    if (controlID == nullptr) return;
    if (CFEqual(controlID, kDISPingServiceName)) {
        _kind = kKindDetection;
    } else if (CFEqual(controlID, kDISSubmissionServiceName)) {
        _kind = kKindSample;
    }
}

Base::~Base() {}

void Base::setSubmissionDataValue(DataKey key, const void* value) {
    ZCFObject<CFStringRef> name(copyKeyNameForID(static_cast<unsigned int>(key)), true);
    Submission::setSubmissionDataValue(name.get(), value);
}

bool Base::prepareForTransmission(Transmission*, Formatter*) {
    if (const void* sequence = getProperty(kQenSubSDKSubmissionControlFileSequenceKey))
        setSubmissionDataValue(kDataKeyClientSCDSequence, sequence);
    if (const void* retries = getProperty(kQenSubSDKSubmissionCountKey))
        setSubmissionDataValue(kDataKeySubmissionRetryCount, retries);
    setDate(*this, kDataKeyDateSubmitted);
    return true;
}

Detection::Detection() : Base(kKindDetection) {}
Detection::Detection(const void* serialized) : Base(serialized) {}
Detection::~Detection() {}

Sample::Sample() : Base(kKindSample) {}
Sample::Sample(const void* serialized) : Base(serialized) {}
Sample::~Sample() {}

} // namespace QenSubSDK::DIS

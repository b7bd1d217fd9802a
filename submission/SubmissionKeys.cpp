// The exported property keys. CFSTR objects are constant-initialized, so the keys are valid before
// any static initializer runs, whatever the link order.
#include <QenSubmission/Submission.h>

namespace QenSubSDK {

// In memory this value may be a CFURL. Submission::copySerializedData writes it as absolute text
// when it makes data, and the rebuilding constructor turns a string here back into a URL, leaving
// the string in place when no URL can be made from it.
const CFStringRef kQenSubSDKSubmissionURLKey = CFSTR("completeUrl");
const CFStringRef kQenSubSDKSubmissionRetryLimitDaysKey = CFSTR("retryLimitDays");
const CFStringRef kQenSubSDKSubmissionRetryIntervalKey = CFSTR("retryFrequencyMinHours");
const CFStringRef kQenSubSDKSubmissionMaxRetriesKey = CFSTR("maxretries");
const CFStringRef kQenSubSDKSubmissionMaxSizeKey = CFSTR("maxSize");
const CFStringRef kQenSubSDKSubmissionDelayKey = CFSTR("submissionDelay");
const CFStringRef kQenSubSDKSubmissionProbabilityKey = CFSTR("probability");
const CFStringRef kQenSubSDKSubmissionDailyLimitKey = CFSTR("dailyLimit");
const CFStringRef kQenSubSDKSubmissionServerListKey = CFSTR("servers");
const CFStringRef kQenSubSDKSubmissionServerNameKey = CFSTR("server");
const CFStringRef kQenSubSDKSubmissionServerURIKey = CFSTR("uri");
const CFStringRef kQenSubSDKSubmissionServerPortKey = CFSTR("port");
const CFStringRef kQenSubSDKSubmissionServerProtocolKey = CFSTR("proto");
const CFStringRef kQenSubSDKSubmissionUniqueIDKey = CFSTR("uuid");
const CFStringRef kQenSubSDKSubmissionCountKey = CFSTR("retryCount");
// The first part of the binding, ahead of product and component. Submission::copySerializedData
// needs all three values and returns NULL when one is absent; with "Other", "P" and "C" it writes
// the binding "Other/P/C".
const CFStringRef kQenSubSDKSubmissionControlIDKey = CFSTR("controlid");
const CFStringRef kQenSubSDKSubmissionControlComponentKey = CFSTR("component");
const CFStringRef kQenSubSDKSubmissionControlProductKey = CFSTR("product");
const CFStringRef kQenSubSDKSubmissionControlFileVersionKey = CFSTR("scdVersion");
const CFStringRef kQenSubSDKSubmissionControlFileSequenceKey = CFSTR("scdSequence");
const CFStringRef kQenSubSDKSubmissionPriorityKey = CFSTR("priority");

} // namespace QenSubSDK

// The exported keys and binding components of statistics pings.
#include <QenSubmission/StatPing.h>

namespace QenSubSDK::StatPing {

const CFStringRef kAllStandardKeysKey = CFSTR("*");
const CFStringRef kProductNameSubmissionValueKey = CFSTR("product");
const CFStringRef kProductVersionSubmissionValueKey = CFSTR("version");
const CFStringRef kProductLanguageSubmissionValueKey = CFSTR("language");
const CFStringRef kProductBuildSubmissionValueKey = CFSTR("build");
const CFStringRef kOSVersionSubmissionValueKey = CFSTR("os");
const CFStringRef kMachineIDSubmissionValueKey = CFSTR("mid");
const CFStringRef kIsStartPingSubmissionValueKey = CFSTR("a");
const CFStringRef kErrorIDSubmissionValueKey = CFSTR("error");
const CFStringRef kModuleIDSubmissionValueKey = CFSTR("module");
const CFStringRef kModuleNameSubmissionValueKey = CFSTR("b");
const CFStringRef kProductPlatformSubmissionValueKey = CFSTR("Platform");
const CFStringRef kQenSubmissionProductRegistryIdentifierPropertyKey = CFSTR("StatPing.QenRegistryID");

const char kServiceBinding[] = "StatPing{79B3F2EA-A8C0-4667-968C-F272BCB757CB}";
const char kProductNameBinding[] = "Macintosh";
const char kComponentBinding[] = "QenSubSDK";
const char kDefaultConfigurationSiloPath[] = "Submissions/StatPing.xml";

} // namespace QenSubSDK::StatPing

// ConfigManager: applies the entry of an XML control ("SCD") file that matches a service, product and
// component to a submission's properties (limits, servers, identity).
//
// Thread use: the manager's only state is its path; the submission must not be used by another thread
// during a call. Errors: every "nothing found / cannot read" case returns false without a report and
// leaves the submission untouched; QenException::BadAlloc and QenException::LogicError ("inTypeRef")
// pass through when memory or CF objects cannot be had.
#pragma once

#include <QenSubmission/Export.h>

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK {

class Submission;

class QENSUB_EXPORT ConfigManager {
public:
    // Keeps the file-system path of the control file; throws QenException::BadAlloc when it cannot.
    explicit ConfigManager(const char* path);
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // product and component may carry a version suffix "[major.minor]".
    bool applyConfiguration(const char* service, const char* product, const char* component,
                            Submission* submission);

    // The same with numeric versions; 0xFFFF means none.
    bool applyConfiguration(const char* service, const char* product, unsigned short productMajor,
                            unsigned short productMinor, const char* component, unsigned short componentMajor,
                            unsigned short componentMinor, Submission* submission);

private:
    CFStringRef _path;
};

} // namespace QenSubSDK

// Formatter: turns submission data, one key and value at a time, into a request or a file;
// XMLFormatter: collects the values and writes them as a property-list file.
//
// Ownership: reference counted through ZSharedObject. A formatter keeps no reference to the
// transmission it is given. Threads: no lock; one formatter serves one delivery on one thread.
// Errors: a refused value (false from formatSubmissionValue) is not an error. XMLFormatter's
// constructor throws QenException::BadAlloc, its finalize QenException::LogicError when the file
// cannot be written.
#pragma once

#include <QenSubmission/Export.h>

#include <CoreFoundation/CoreFoundation.h>
#include <QenBase/ZSharedObject.h>

namespace QenSubSDK {

class Transmission;

class QENSUB_EXPORT Formatter : public ZSharedObject {
public:
    virtual ~Formatter();

    virtual bool formatSubmissionValue(const void* key, const void* value, Transmission* transmission) = 0;
    // Called once after the last value; does nothing by default.
    virtual void finalize(Transmission* transmission);
};

class QENSUB_EXPORT XMLFormatter : public Formatter {
public:
    // `path`: the file to write (a file-system path, not a folder).
    explicit XMLFormatter(const char* path);
    ~XMLFormatter() override;
    XMLFormatter(const XMLFormatter&) = delete;
    XMLFormatter& operator=(const XMLFormatter&) = delete;

    // Stores the value under the key (any CF key), replacing an earlier one; always true.
    bool formatSubmissionValue(const void* key, const void* value, Transmission* transmission) override;
    // Writes the collected values to the file with the permissions 0664.
    void finalize(Transmission* transmission) override;

private:
    CFMutableDictionaryRef _dictionaryRef;
    CFURLRef _urlRef;
};

} // namespace QenSubSDK

// How the engine rebuilds what clients send: the statistics ping and the two DIS services with
// whichever product and component a binding names, and the ping's factory for the library's own
// deserialize.
#pragma once

#include <QenSubmission/Submission.h>

#include <QenBase/ZCFObject.h>

#include <boost/intrusive_ptr.hpp>

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace qensub_engine {

// Registers the statistics ping factory; call once before the first rebuild.
void registerFixedKinds();

// A serialized submission (a binary or XML property list) of a built-in kind, parsed once and read
// where it lies, for what is decided on receipt (its properties) without rebuilding it. The forms it
// accepts are exactly those rebuildSubmission rebuilds: a dictionary whose "Binding" splits at "/"
// into three parts of ASCII characters other than NUL and names the statistics ping binding or a
// DIS service, with dictionaries under "Properties" and "SubmissionData".
class SubmissionForm {
public:
    // Empty when the bytes are no such form; nothing throws.
    static std::optional<SubmissionForm> read(const std::uint8_t* bytes, std::size_t size);

    // A property of the submission (borrowed), or NULL.
    const void* property(CFStringRef key) const { return CFDictionaryGetValue(_properties, key); }
    CFDictionaryRef properties() const { return _properties; }

private:
    SubmissionForm(ZCFObject<CFPropertyListRef> list, CFDictionaryRef properties)
        : _list(std::move(list)), _properties(properties) {}

    ZCFObject<CFPropertyListRef> _list; // holds _properties
    CFDictionaryRef _properties;
};

// Rebuilds a serialized submission of a built-in kind (the forms SubmissionForm accepts) with the
// constructor of the kind its binding names. NULL when it does not rebuild; nothing throws.
boost::intrusive_ptr<QenSubSDK::Submission> rebuildSubmission(const std::uint8_t* bytes, std::size_t size);

} // namespace qensub_engine

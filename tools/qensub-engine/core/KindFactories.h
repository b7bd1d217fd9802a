// The factories through which the engine rebuilds what clients send: the statistics ping binding,
// and the two DIS services with whichever product and component a binding names.
#pragma once

#include <QenSubmission/Submission.h>

#include <boost/intrusive_ptr.hpp>

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

namespace qensub_engine {

// Registers the statistics ping factory; call once before the first rebuild.
void registerFixedKinds();
// Rebuilds a serialized submission (a binary or XML property list), registering the DIS factory
// for its binding first when the binding names a DIS service. NULL when it does not rebuild; nothing
// throws.
boost::intrusive_ptr<QenSubSDK::Submission> rebuildSubmission(const std::uint8_t* bytes, std::size_t size);

} // namespace qensub_engine

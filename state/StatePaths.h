// The on-disk locations of the persistent state, as build settings below an optional root folder
// (QenSubSDK::SetPersistentStateRoot). The results are absolute paths; the root may be changed only
// while no other thread uses the persistent state.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace QenSubSDK::StatePaths {

// A built-in absolute path below the current root; other components define their paths with it.
std::string pathUnderRoot(const char* builtIn);

// The endpoint ID's first location: its folder, that folder's parent and the file.
std::string endpointParentFolder();
std::string endpointFolder();
std::string endpointFile();

// The second location, for processes that may not write the first.
std::string fallbackFolder();
std::string fallbackFile();

// The random source of an endpoint ID made without a UUID.
std::string randomDevice();

// The embedded-domain path handed to the shared-settings store.
std::string embeddedDomainPath();

// The folder of the shared-settings store's domains.
std::string storeFolder();

// The group given to the endpoint ID's folder: the build setting's number, or the group of that name
// when one exists; none when the named group does not exist.
std::optional<gid_t> daemonFolderGroup();

// Modes of the folders and the file of the endpoint ID (the umask applies).
mode_t endpointFolderMode();
mode_t endpointFileMode();

} // namespace QenSubSDK::StatePaths

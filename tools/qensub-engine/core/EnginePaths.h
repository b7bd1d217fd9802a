// Where the engine keeps its state: the queue in the engine's state folder, the spool, and the
// instance lock in the message-port folder, all build settings below the optional root of --root.
#pragma once

#include <string>

namespace qensub_engine {

// Puts every persistent path of the SDK, the message-port folder and the engine's own files below
// root (empty: the built-in locations).
void setEngineRoot(const std::string& root);
std::string stateFolder();
std::string queuePath();
std::string messagePortFolder();
// Where clients leave submissions while no engine serves the port.
std::string spoolFolder();

// The lock that makes one engine per message-port folder; held until the object goes.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    bool acquire(std::string& error);

private:
    int _fd = -1;
};

// Makes the folder and its missing parents (mode 0755 for the parents, mode for the folder).
bool makeFolders(const std::string& folder, unsigned mode);

} // namespace qensub_engine

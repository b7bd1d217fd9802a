// The folders and files the engine makes, each with the mode its users need:
//   message-port folder  0750  the engine's; products only pass through it to reach the socket
//   the socket           0660  (made by the port, or by the service manager's socket unit)
//   state folder         0700  the queue is the engine's alone; `qensub status` asks over the port
//   queue file           0600  (SQLite gives its journal files the same mode)
//   spool folder        01730  products of the group add files, none can list, read or remove another's
// A folder that exists already is left as it is (the package's tmpfiles entries set the modes); one the
// engine makes gets its mode through its own descriptor, whatever the umask.
#pragma once

#include <string>

namespace qensub_engine {

bool makeEngineFolders(std::string& error);

} // namespace qensub_engine

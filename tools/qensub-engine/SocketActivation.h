// The listening socket a service manager hands over (the LISTEN_PID / LISTEN_FDS protocol: descriptors
// from 3 on, meant for this process when LISTEN_PID is its pid). The service manager keeps the socket
// while the engine restarts, so that senders wait in its backlog instead of being refused.
#pragma once

#include <string>

namespace qensub_engine {

// The handed-over listening Unix stream socket bound to path, or -1 when none was handed over. Takes
// the protocol's variables out of the environment, so that children do not take them for theirs.
// error: set when sockets were handed over but none is the one at path.
int takeHandedOverSocket(const std::string& path, std::string& error);

} // namespace qensub_engine

// Whether a sending process runs an executable that passes the engine's code requirement (the build's
// signing requirement, the detached-signature check of the Security stand-in).
//
// The executable is opened through /proc/PID/exe as the connection is accepted, and its path is
// checked only when that path still names the same file (device and inode), so a file put in its place
// afterwards is not the one judged. A process that handed its connection to another one before the
// check cannot be told apart: the check is of the process that connected.
#pragma once

#include <sys/types.h>

namespace qensub_engine {

bool senderIsSigned(pid_t pid);

} // namespace qensub_engine

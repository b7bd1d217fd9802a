// The subcommands of qensub. Each takes the arguments after its name and returns the exit status
// (0 on success); failures are explained on standard error.
#pragma once

#include <vector>

namespace qensub {

struct Command {
    const char* name;
    const char* usage;
    int (*run)(int argc, char** argv);
};

const std::vector<Command>& commands();

// qensub build detection|sample|statping ...: a new submission, written in its binary serialized form.
int runBuild(int argc, char** argv);
// qensub inspect [FILE|-] [--json|--xml]: a serialized submission for people, as JSON or as XML.
int runInspect(int argc, char** argv);
// qensub send [--direct] FILE...: to qensub-engine through Engine::copyConnection, or straight to the
// collection server in the delivery order.
int runSend(int argc, char** argv);
// qensub status [--json]: what qensub-engine's queue holds.
int runStatus(int argc, char** argv);

} // namespace qensub

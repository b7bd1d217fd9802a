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

// qensub demo <output.bplist>: builds a sample report, prints its serialized form as XML, writes the
// binary form to the file and rebuilds it from there through a registered factory.
int runDemo(int argc, char** argv);
int runInspect(int argc, char** argv);
int runBuild(int argc, char** argv);
int runSend(int argc, char** argv);
int runStatus(int argc, char** argv);

} // namespace qensub

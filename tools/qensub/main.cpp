// qensub: command-line client of the SDK. `qensub <command> [arguments]`; see Commands.h.
#include "Commands.h"

#include <cstdio>
#include <cstring>

namespace {

void printUsage() {
    std::fprintf(stderr, "usage: qensub <command> [arguments]\n\ncommands:\n");
    for (const qensub::Command& command : qensub::commands()) {
        std::fprintf(stderr, "  %-8s %s\n", command.name, command.usage);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage();
        return 2;
    }
    for (const qensub::Command& command : qensub::commands()) {
        if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "qensub: unknown command '%s'\n", argv[1]);
    printUsage();
    return 2;
}

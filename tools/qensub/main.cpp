// qensub: command-line client of the SDK. `qensub [--root DIR] <command> [arguments]`; see Commands.h.
#include "Commands.h"

#include "EnginePaths.h"

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

void printUsage(std::FILE* out) {
    std::fprintf(out, "usage: qensub [--root DIR] <command> [arguments]\n"
                      "  --root DIR  keep every persistent path and the message-port folder below DIR\n\n"
                      "commands (each takes --help):\n");
    for (const qensub::Command& command : qensub::commands()) {
        std::fprintf(out, "  %-8s %s\n", command.name, command.usage);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    int first = 1;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--root") == 0) {
        if (argc < 3) {
            std::fprintf(stderr, "qensub: --root needs a folder\n");
            return 2;
        }
        qensub_engine::setEngineRoot(argv[2]);
        first = 3;
    }
    if (argc <= first) {
        printUsage(stderr);
        return 2;
    }
    for (const qensub::Command& command : qensub::commands()) {
        if (std::strcmp(argv[first], command.name) == 0)
            return command.run(argc - first - 1, argv + first + 1);
    }
    std::fprintf(stderr, "qensub: unknown command '%s'\n", argv[first]);
    printUsage(stderr);
    return 2;
}

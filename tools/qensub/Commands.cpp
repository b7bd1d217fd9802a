// The command table of qensub.
#include "Commands.h"

namespace qensub {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"demo", "<output.bplist>  build a sample report, write it and rebuild it", runDemo},
        {"inspect", "[FILE|-] [--json|--xml]  print what a serialized submission holds", runInspect},
    };
    return table;
}

} // namespace qensub

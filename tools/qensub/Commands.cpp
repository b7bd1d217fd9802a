// The command table of qensub.
#include "Commands.h"

namespace qensub {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"build", "detection|sample|statping ...  build a submission and write its serialized form",
         runBuild},
        {"inspect", "[FILE|-] [--json|--xml]  print what a serialized submission holds", runInspect},
        {"send", "[--direct] FILE...  hand submissions to qensub-engine, or send them directly", runSend},
        {"status", "[--json]  what qensub-engine holds", runStatus},
    };
    return table;
}

} // namespace qensub

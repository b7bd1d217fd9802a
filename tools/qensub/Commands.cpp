// The command table of qensub.
#include "Commands.h"

namespace qensub {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"demo", "<output.bplist>  build a sample report, write it and rebuild it", runDemo},
    };
    return table;
}

} // namespace qensub

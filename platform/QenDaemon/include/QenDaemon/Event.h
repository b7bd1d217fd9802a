// Event: a set of numbered parameters that the daemon reports, shared through boost::shared_ptr.
//
// Parameters are walked in the order they were set; setting an ID that the event holds replaces that
// parameter in place, so an ID occurs once. The integer getters fill exactly the storage they are
// given: a 32-bit int from a type 3 parameter, a 64-bit integer from a type 3 (widened) or type 4
// parameter, a double from a type 5 parameter; any other type, a missing ID or a parameter holding
// fewer bytes than its type's width gives false and leaves the storage untouched.
// Ownership: the event owns its parameters. Threads: build an event on one thread; once built, any
// number of threads may read it.
#pragma once

#include <QenDaemon/EventParameter.h>
#include <QenDaemon/QenDaemonExport.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace QenDaemon {

class QENDAEMON_EXPORT Event {
public:
    typedef std::vector<std::pair<unsigned int, EventParameter>> Parameters;

    Event() = default;

    void setParameter(unsigned int id, EventParameter parameter);
    // The parameters with their IDs, in the event's order.
    const Parameters& getParameters() const { return _parameters; }
    // The parameter with that ID, or NULL.
    const EventParameter* getParameter(unsigned int id) const;

    bool getParameterValueAsInteger(unsigned int id, int& value) const;
    bool getParameterValueAsInteger(unsigned int id, int64_t& value) const;
    bool getParameterValueAsInteger(unsigned int id, double& value) const;

private:
    Parameters _parameters;
};

} // namespace QenDaemon

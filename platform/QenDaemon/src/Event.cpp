// Event: parameters in the order they were set, looked up by ID.
#include <QenDaemon/Event.h>

#include <algorithm>
#include <cstring>

namespace QenDaemon {

namespace {

// The parameter's first `width` bytes into `out`, when it is of `type` and holds that many.
bool readValue(const EventParameter* parameter, unsigned int type, void* out, unsigned long width) {
    // Type and size are both checked because withRaw can pair any type code with any byte count: a
    // type 3 parameter of 2 bytes fails here, one of 6 passes and gives its first 4.
    if (parameter == nullptr || parameter->getType() != type || parameter->getSize() < width) return false;
    void* bytes = nullptr;
    unsigned long size = 0;
    if (!parameter->getValueAsData(&bytes, size)) return false;
    std::memcpy(out, bytes, width);
    return true;
}

} // namespace

void Event::setParameter(unsigned int id, EventParameter parameter) {
    // A linear search keeps the order of setting: IDs 7, 9, 7 leave 7 before 9, with 7 holding the
    // later value.
    auto found = std::find_if(_parameters.begin(), _parameters.end(),
                              [id](const Parameters::value_type& entry) { return entry.first == id; });
    if (found != _parameters.end()) {
        found->second = std::move(parameter);
    } else {
        _parameters.emplace_back(id, std::move(parameter));
    }
}

// The pointer refers into the vector, so a later setParameter may invalidate it by growing the
// vector or change the value behind it.
const EventParameter* Event::getParameter(unsigned int id) const {
    for (const auto& entry : _parameters) {
        if (entry.first == id) return &entry.second;
    }
    return nullptr;
}

bool Event::getParameterValueAsInteger(unsigned int id, int& value) const {
    int32_t stored = 0;
    if (!readValue(getParameter(id), kEventParameterTypeSInt32, &stored, sizeof stored)) return false;
    value = stored;
    return true;
}

// Tries the 4-byte type first; the assignment keeps the sign, so a stored -1 stays -1. A type 3
// parameter that is too short falls through and fails the type 4 test.
bool Event::getParameterValueAsInteger(unsigned int id, int64_t& value) const {
    const EventParameter* parameter = getParameter(id);
    int32_t narrow = 0;
    if (readValue(parameter, kEventParameterTypeSInt32, &narrow, sizeof narrow)) {
        value = narrow;
        return true;
    }
    int64_t wide = 0;
    if (!readValue(parameter, kEventParameterTypeSInt64, &wide, sizeof wide)) return false;
    value = wide;
    return true;
}

// Integer parameters are not converted to double; they give false.
bool Event::getParameterValueAsInteger(unsigned int id, double& value) const {
    double stored = 0;
    if (!readValue(getParameter(id), kEventParameterTypeDouble, &stored, sizeof stored)) return false;
    value = stored;
    return true;
}

} // namespace QenDaemon

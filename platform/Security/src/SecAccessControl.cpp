// The access-control type: registered so that its type ID exists; no objects are made.
#include "SecInternal.h"

namespace {

__CFRuntimeClass gAccessControlClass = {0, "SecAccessControl", nullptr, nullptr, nullptr, nullptr};

} // namespace

CFTypeID SecAccessControlGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gAccessControlClass);
    return typeID;
}

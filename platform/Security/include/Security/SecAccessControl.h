// Security: access-control objects. Only the type ID is provided; its presence marks a system whose
// static code check takes kSecCSNoNetworkAccess.
#pragma once

#include <Security/SecBase.h>

SEC_EXPORT CFTypeID SecAccessControlGetTypeID(void);

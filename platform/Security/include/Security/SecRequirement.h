// Security: code requirements.
//
// The data form of a requirement (text, UTF-8):
//   qensub-requirement 1
//   signer <accepted common name>        (one line per accepted name, at least one)
//   -----BEGIN CERTIFICATE-----          (one or more PEM anchor certificates)
//   ...
//   -----END CERTIFICATE-----
// Lines end with "\n". A code meets the requirement when its one signer's certificate chains to one of
// the anchors and its subject common name equals one of the accepted names exactly.
//
// Objects are CF types: release them with CFRelease. Threads: any; objects are immutable.
#pragma once

#include <Security/SecBase.h>

SEC_EXPORT CFTypeID SecRequirementGetTypeID(void);

// A requirement from its data form (copied; the data may go afterwards). Flags: kSecCSDefaultFlags.
// errSecCSReqInvalid when the data is not in the form above.
SEC_EXPORT OSStatus SecRequirementCreateWithData(CFDataRef data, SecCSFlags flags,
                                                 SecRequirementRef* requirement);

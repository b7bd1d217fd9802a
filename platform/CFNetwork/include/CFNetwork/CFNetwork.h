// Umbrella header of the CFNetwork stand-in: HTTP messages and HTTP read streams on libcurl.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <CFNetwork/CFHTTPMessage.h>
#include <CFNetwork/CFHTTPStream.h>
#include <CFNetwork/CFNetworkErrors.h>
#include <CFNetwork/CFSocketStream.h>

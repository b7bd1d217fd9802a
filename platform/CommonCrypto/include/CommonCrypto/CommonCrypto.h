// Umbrella header of the CommonCrypto stand-in.
#pragma once

#include <CommonCrypto/CommonDigest.h>

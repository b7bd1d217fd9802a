// CFArray (to be written).
#pragma once

#include <CoreFoundation/CFBase.h>

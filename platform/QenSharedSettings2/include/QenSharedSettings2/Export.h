// Symbol visibility of the QenSharedSettings2 stand-in: everything not marked QSS_EXPORT stays hidden.
#pragma once

#define QSS_EXPORT __attribute__((visibility("default")))

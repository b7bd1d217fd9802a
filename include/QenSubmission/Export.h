// QENSUB_EXPORT marks the classes, functions and constants that libQenSubmission exports.
//
// The library is built with hidden visibility by default; only what carries this macro is part of
// its binary interface.
#pragma once

#define QENSUB_EXPORT __attribute__((visibility("default")))

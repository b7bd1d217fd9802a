// Export macro of the QenBase library (symbols are hidden by default).
#pragma once

#define QENBASE_EXPORT __attribute__((visibility("default")))

// Export macro of the QenDaemon library (symbols are hidden by default).
#pragma once

#define QENDAEMON_EXPORT __attribute__((visibility("default")))

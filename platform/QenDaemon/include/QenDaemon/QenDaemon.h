// Everything of the daemon library that the SDK uses: stream observers.
#pragma once

#include <QenDaemon/ReadStreamObserver.h>
#include <QenDaemon/StreamObserver.h>

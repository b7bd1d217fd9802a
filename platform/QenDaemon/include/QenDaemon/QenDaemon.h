// Everything of the daemon library that the SDK uses: stream observers, events and socket-address
// text.
#pragma once

#include <QenDaemon/Event.h>
#include <QenDaemon/EventParameter.h>
#include <QenDaemon/ReadStreamObserver.h>
#include <QenDaemon/SocketAddress.h>
#include <QenDaemon/StreamObserver.h>

// Placeholder until the QenDaemon stand-in lands.

// Placeholder until the QenSharedSettings2 stand-in lands.

// Placeholder until the SystemConfiguration stand-in lands.

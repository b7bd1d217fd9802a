// Placeholder until the CFNetwork stand-in lands.

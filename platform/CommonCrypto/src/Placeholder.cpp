// Placeholder until the CommonCrypto stand-in lands.

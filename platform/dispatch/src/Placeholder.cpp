// Placeholder until the dispatch stand-in lands.

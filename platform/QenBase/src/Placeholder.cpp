// Placeholder until the base library lands.

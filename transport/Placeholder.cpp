// Placeholder until the transport component lands.

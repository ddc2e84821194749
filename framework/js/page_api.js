// The page API; filled with the IPC transport.

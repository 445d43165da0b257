// Empty hooks for subsystems that have not been built yet. Each line goes away
// when its subsystem lands with the real function.

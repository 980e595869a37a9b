// The runtime's own SnesInit, linked only into the setup build.

// Stand-in until run-ahead lands: it is never active.
bool snes_runahead_active() { return false; }

// The runtime settings overlay and the flash guard over the desktop host:
// the standard pages over the host's live settings, changed through the
// host's own commands and setters (config.ini is written as for a hotkey),
// and the guard at the game's limit. A process entry that runs the desktop
// host connects them once, before the main loop.
#pragma once

void RuntimeOverlayConnectHost();

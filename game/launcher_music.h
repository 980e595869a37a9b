// The launcher's background music: one song of the game rendered once into
// Extract/MUSIC/song_24.mp3, for a launcher to play without running the game.
#pragma once

// Renders song $24 from the running machine (which is left as it was) unless
// the file is already there (longer than 1,024 bytes). Needs LAME; every
// failure ends it without a file, so a later call tries again.
void ZephEnsureLauncherMusicExtracted();

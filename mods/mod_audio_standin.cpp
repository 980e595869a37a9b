// Stand-in for mod audio clips until they land: no mod voice ever plays.
void snes_mod_audio_stop_all() {}

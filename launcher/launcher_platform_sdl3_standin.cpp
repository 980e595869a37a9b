// Stand-in for the platform window's SDL shutdown switch until the launcher
// window lands: there is no window, so there is nothing to keep or shut down.
void launcher_platform_set_quit_sdl(int) {}

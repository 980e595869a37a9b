#include "host/host_window_watch.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// A few windows a process opens one after another (the launcher's, the
// game's); the oldest slot is taken again.
constexpr int kSlots = 4;
struct Slot {
  std::atomic<SDL_Window*> window{nullptr};
  std::atomic<unsigned long> id{0};
  std::atomic<bool> lost{false};
};
Slot s_slots[kSlots];
std::atomic<int> s_next{0};
std::atomic<bool> s_any_lost{false};
std::mutex s_watch;

int on_x_error(Display* display, XErrorEvent* e);
// In place before SDL's video starts: SDL's own handler (which puts the
// desktop's display mode back) hands every error on to the handler it found,
// and puts that one back when its video ends, when the last errors of a
// lost window (its destruction) still come.
const XErrorHandler s_before = XSetErrorHandler(on_x_error);

int on_x_error(Display* display, XErrorEvent* e) {
  for (Slot& slot : s_slots) {
    if (!e->resourceid || slot.id.load() != e->resourceid || slot.lost.exchange(true)) continue;
    std::fprintf(stderr, "[host] the window was destroyed by another program: quitting\n");
    if (!s_any_lost.exchange(true)) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
    return 0;
  }
  // What a lost window leaves behind (its graphics context, its GL drawable)
  // fails too.
  if (s_any_lost.load()) return 0;
  return s_before ? s_before(display, e) : 0;
}

std::atomic<void (*)()> s_connection_hook{nullptr};
std::atomic<bool> s_connection_lost{false};

int on_x_io_error(Display* display);
// SDL sets no handler of its own over it. Without a hook, Xlib's own says
// the connection broke and ends the program.
const XIOErrorHandler s_io_before = XSetIOErrorHandler(on_x_io_error);

int on_x_io_error(Display* display) {
  s_connection_lost.store(true);
  if (void (*hook)() = s_connection_hook.load()) {
    std::fprintf(stderr, "[host] the connection to the X server was lost: writing the save and settings before the "
                         "game ends\n");
    hook();
    // Not exit(): another thread may be inside the display or the driver,
    // and the libraries' destructors would run under it.
    std::fflush(nullptr);
    std::quick_exit(1);
  }
  return s_io_before ? s_io_before(display) : 0;
}

}  // namespace

void host_on_x_connection_lost(void (*hook)()) { s_connection_hook.store(hook); }

bool host_x_connection_lost() { return s_connection_lost.load(); }

void host_watch_window(SDL_Window* window) {
  if (!window) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  const std::lock_guard<std::mutex> lock(s_watch);
  // A new window may have the address of one that went.
  for (Slot& old : s_slots)
    if (old.window.load() == window) old.window.store(nullptr);
  Slot& slot = s_slots[s_next.fetch_add(1) % kSlots];
  slot.lost.store(false);
  slot.window.store(window);
  slot.id.store(info.info.x11.window);
}

bool host_window_lost(SDL_Window* window) {
  if (!window) return false;
  for (const Slot& slot : s_slots)
    if (slot.window.load() == window && slot.lost.load()) return true;
  return false;
}

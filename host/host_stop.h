// A stop sent to the program: SIGTERM, SIGINT or SIGHUP where the program
// ends in order on it. From then on nothing asks and no message box opens
// (what a box would say goes to standard error), and a box already open is
// ended with whatever it started.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <signal.h>

// The first stop's signal; 0 before one.
int host_stop_signal();

// While one lives, the given signals (of SIGTERM, SIGINT, SIGHUP) are stops:
// each is noted and then handed to the handler the program had for it (SDL's
// turns SIGINT and SIGTERM into a quit event). One the program left to the
// default action no longer ends it at once: its loop looks at
// host_stop_signal(). Which of the signals are taken: all of them; only
// those the program handles (one left to the default action, or ignored,
// stays as it is); or all but those the program was started to ignore
// (nohup, a job in the background), a loop looking at every stop. Nested
// ones end in the reverse order.
class HostStopSignals {
 public:
  enum Taken { kAll, kOverHandlers, kAllButIgnored };
  HostStopSignals(std::initializer_list<int> signals, Taken taken = kAll);
  ~HostStopSignals();
  HostStopSignals(const HostStopSignals&) = delete;
  HostStopSignals& operator=(const HostStopSignals&) = delete;
  // Whether the program had left `sig` to the default action (ending it)
  // and no loop of a level below looks at it instead (kAllButIgnored).
  bool was_default(int sig) const;

 private:
  int level_ = -1;
};

// Ends the process by `sig` as its default action does, at once.
[[noreturn]] void host_end_by_signal(int sig);

// Nothing is left to lose (the end's writes are done): from here on a stop
// ends the process at once, as its default action does, whatever it waits
// on; one the program ignores stays ignored.
void host_stops_end_at_once();

// A dialog of another program (a file chooser) in a process group of its
// own: a stop ends the group while it is registered here; 0 lets it go.
void host_stop_ends_group(int group);

// A message box, shown by a process of its own process group (this program
// started again with its box-only entry, host/message_box.h) and waited for.
// A stop while it is open ends the group; the program then goes on as it
// treats that stop (the handler it had is called; a stop it left to the
// default action ends it once the box is gone). False when it was not shown:
// after a stop, in a program without the box-only entry, or when the box's
// process could not start or show it.
bool host_box_in_child(uint32_t sdl_flags, const char* title, const char* text);

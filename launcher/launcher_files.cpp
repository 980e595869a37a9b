// Native file pickers: zenity or kdialog as a child process (argument vector,
// no shell), its answer read from standard output.
#include "launcher/launcher_files.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_stop.h"
#include "host/message_box.h"

// Every public picker funnels into dispatch, which chooses a dialog program, lets run_program turn
// the request into that program's arguments, and has linux_spawn_capture run it and collect the
// path. One result code travels back unchanged through these layers: 1 picked, 0 finished without
// a path, -1 dialog unusable. Only -1 makes dispatch try the other program. The open route then
// passes its result through check_patterns, while save and folder results go back as they are. No
// state is kept between calls, so PATH and the desktop variables are read afresh each time.
extern char** environ;

namespace {

// Each entry ends in '=' so that strncmp matches a whole variable name, not a longer name that
// merely starts the same way. The last entry is dropped under its own name because
// child_environment hands its value on as LD_LIBRARY_PATH.
const char* const kLinuxSpawnDropPrefixes[] = {
    "LD_LIBRARY_PATH=",  "LD_PRELOAD=",       "LD_AUDIT=",           "GTK_PATH=",
    "GTK_EXE_PREFIX=",   "GTK_DATA_PREFIX=",  "GTK_IM_MODULE_FILE=", "GDK_PIXBUF_MODULE_FILE=",
    "GDK_PIXBUF_MODULEDIR=", "GIO_MODULE_DIR=", "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=",
    "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=", "QT_PLUGIN_PATH=", "QML2_IMPORT_PATH=",
    "QML_IMPORT_PATH=",  "FONTCONFIG_FILE=",  "FONTCONFIG_PATH=",    "PYTHONHOME=",
    "PYTHONPATH=",       "PERLLIB=",          "PERL5LIB=",           "APPDIR=",
    "APPIMAGE=",         "ARGV0=",            "OWD=",                "VANTRA_HOST_LD_LIBRARY_PATH="};

enum class Kind { Open, Save, Folder };

bool present(const char* s) { return s && s[0]; }

std::string cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// Walks PATH entry by entry. With "/usr/bin:/bin" the second pass starts at 9 and ends at 13, the
// string's size; start then becomes 14 and ends the loop.
bool linux_have_cmd(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path || !present(name)) return false;
  std::string all = cut(path, 4095);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    // An empty entry, as in "/usr/bin::/bin", is skipped and not taken as the current directory.
    if (end > start) {
      std::string candidate = all.substr(start, end - start) + "/" + name;
      // A candidate over 511 bytes is passed over, not shortened, since a shortened path would
      // test some other file.
      if (candidate.size() <= 511 && access(candidate.c_str(), X_OK) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

// XDG_CURRENT_DESKTOP is consulted only when XDG_SESSION_DESKTOP is unset or empty; the two are
// never combined. The words match as substrings in any case, so "plasmawayland" counts.
bool linux_desktop_prefers_kdialog() {
  const char* v = std::getenv("XDG_SESSION_DESKTOP");
  if (!present(v)) v = std::getenv("XDG_CURRENT_DESKTOP");
  if (!present(v)) return false;
  for (const char* word : {"KDE", "plasma", "LXQt"})
    if (strcasestr(v, word)) return true;
  return false;
}

// Null and empty patterns leave no gap: {"*.cue", "", "*.bin"} gives "*.cue *.bin". With nothing
// usable the result is "*", so the dialog still shows files.
std::string linux_append_patterns(const char* const* patterns, int count) {
  std::string list;
  for (int i = 0; patterns && i < count; ++i) {
    if (!present(patterns[i])) continue;
    if (!list.empty()) list += ' ';
    list += patterns[i];
  }
  if (list.empty()) return "*";
  return cut(list, 255);
}

// Returns owned copies; the caller's pointer array refers into them, so the vector must outlive
// the spawn.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    bool drop = false;
    for (const char* prefix : kLinuxSpawnDropPrefixes) drop |= std::strncmp(*e, prefix, std::strlen(prefix)) == 0;
    if (!drop) env.emplace_back(*e);
  }
  const char* host_ld = std::getenv("VANTRA_HOST_LD_LIBRARY_PATH");
  // The launcher's own LD_LIBRARY_PATH was dropped in the loop, so this entry is the only one the
  // child sees.
  if (present(host_ld)) env.push_back(std::string("LD_LIBRARY_PATH=") + host_ld);
  return env;
}

void log_failure(const char* program, const char* reason, const std::string& detail) {
  std::fprintf(stderr, "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n",
               program ? program : "(picker)", reason, detail.empty() ? "" : " \xE2\x80\x94 ",
               detail.c_str());
}

// Runs argv, keeps the first line of its standard output. 1 picked, 0
// cancelled (or the path did not fit), -1 the dialog could not be used.
int linux_spawn_capture(const std::vector<std::string>& args, char* out, size_t out_size) {
  const char* program = args.empty() ? nullptr : args[0].c_str();
  // Standard error gets a pipe of its own so that toolkit warnings cannot end up in the path read
  // from standard output.
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the original descriptors at exec. The copies made by dup2 do not inherit the
  // flag, so the child keeps just 1 and 2.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    log_failure(program, "could not be piped", std::strerror(errno));
    return -1;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    log_failure(program, "could not be piped", std::strerror(errno));
    close(out_pipe[0]);
    close(out_pipe[1]);
    return -1;
  }
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) close(fd);
  };
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0 || posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1) != 0 ||
      posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2) != 0) {
    log_failure(program, "could not be prepared", "");
    close_all();
    return -1;
  }
  std::vector<char*> argv;
  // These pointers refer into args, which must stay unchanged until the spawn has returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment();
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // In a process group of its own, which a stop ends: the window does not
  // wait on an open chooser after one.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is why pid can be handed to
  // host_stop_ends_group below.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the failure text below comes from rc and not
  // from errno.
  int rc = posix_spawnp(&pid, program, &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // Each way out after waitpid calls this again with 0, because the system may reuse the pid once
  // the child has been reaped.
  if (rc == 0) host_stop_ends_group(pid);
  // The parent must give up its write ends before reading: while it held them, the pipes would
  // never report end of file and the loop below would not finish. Setting them to -1 keeps
  // close_all from closing them twice.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_pipe[1] = err_pipe[1] = -1;
  if (rc != 0) {
    log_failure(program, "could not be started", std::strerror(rc));
    close_all();
    return -1;
  }

  std::string text, err;
  // Both pipes are watched together. Draining one first could deadlock, with the child blocked on
  // the other once that pipe is full.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[1024];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP has to count as readable: a closed pipe with no data left may report it without
      // POLLIN, and only the read below notices the end. poll ignores entries whose fd is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // This only stops the polling; the descriptor itself is closed by close_all after the
        // loop.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      std::string& keep = i == 0 ? text : err;
      // Output past the cap is still read but thrown away, so a talkative child never blocks. With
      // 4000 bytes of text kept and 1024 arriving, 95 are appended.
      const size_t cap = i == 0 ? 4095 : 511;
      if (keep.size() < cap) keep.append(buf, std::min(size_t(n), cap - keep.size()));
    }
  }
  // Closing comes before the wait: if poll failed, a child still writing gets a broken pipe and
  // does not block on a full one while waitpid waits for it.
  close_all();

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    host_stop_ends_group(0);
    log_failure(program, "could not be waited on", std::strerror(errno));
    return -1;
  }
  host_stop_ends_group(0);
  while (!err.empty() && std::strchr("\t\n\r ", err.back())) err.pop_back();
  if (WIFSIGNALED(status)) {
    char reason[48];
    std::snprintf(reason, sizeof reason, "was killed by signal %d", WTERMSIG(status));
    log_failure(program, reason, err);
    return -1;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) {
    // Without a line break find_first_of gives npos, and substr then takes the whole text.
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    if (line.empty()) {
      log_failure(program, "exited 0 without printing a path", err);
      return -1;
    }
    // A path cut to fit would name another file: refuse it instead.
    if (line.size() >= out_size) {
      char why[160];
      std::snprintf(why, sizeof why, "The chosen path is too long (%zu characters; at most %zu).", line.size(),
                    out_size - 1);
      std::fprintf(stderr, "[launcher] file picker: %s\n", why);
      show_message_box(SDL_MESSAGEBOX_WARNING, "Select file", why);
      // Answers 0, not -1: the dialog did work, and -1 would make dispatch open a second one.
      return 0;
    }
    // The copy includes the terminating NUL, hence the >= test above: with an out_size of 256, a
    // 255-byte path fits and a 256-byte one is refused.
    std::memcpy(out, line.c_str(), line.size() + 1);
    return 1;
  }
  // Both programs exit with 1 when the user cancels; other nonzero codes count as a dialog that
  // could not be used.
  if (code == 1) return 0;
  char reason[32];
  std::snprintf(reason, sizeof reason, "exited %d", code);
  log_failure(program, reason, err);
  return -1;
}

// zenity wants the name before the patterns, as in "--file-filter=Discs | *.cue *.bin".
std::vector<std::string> zenity_filters(const char* const* patterns, int count, const char* filter_name) {
  std::vector<std::string> v;
  const std::string list = linux_append_patterns(patterns, count);
  if (present(filter_name))
    v.push_back(cut("--file-filter=" + std::string(filter_name) + " | " + list, 767));
  else
    v.push_back(cut("--file-filter=" + list, 767));
  if (!patterns || count <= 0) v.push_back("--file-filter=All files | *");
  return v;
}

// kdialog takes the reverse order, patterns before name: "*.cue *.bin | Discs".
std::string kdialog_filter(const char* const* patterns, int count, const char* filter_name) {
  const std::string list = linux_append_patterns(patterns, count);
  return cut(present(filter_name) ? list + " | " + filter_name : list, 767);
}

// Any program other than "zenity" gets kdialog's syntax. Each option is one element of the vector,
// so spaces or quotes in a title or path need no escaping.
int run_program(const char* program, Kind kind, const char* title, const char* const* patterns, int count,
                const char* filter_name, const char* start, char* out, size_t out_size) {
  std::vector<std::string> a = {program};
  const bool zenity = std::strcmp(program, "zenity") == 0;
  const char* def = kind == Kind::Open ? "Select file" : kind == Kind::Save ? "Save file" : "Select folder";
  const std::string t = present(title) ? title : def;
  if (zenity) {
    a.push_back("--file-selection");
    if (kind == Kind::Save) {
      a.push_back("--save");
      a.push_back("--confirm-overwrite");
    }
    if (kind == Kind::Folder) a.push_back("--directory");
    a.push_back(cut("--title=" + t, 639));
    if (kind == Kind::Folder) {
      // The trailing slash makes zenity open inside the folder: "/games" becomes
      // "--filename=/games/". Without it, zenity would take the last component as the entry to
      // select.
      a.push_back(cut(present(start) ? "--filename=" + std::string(start) + "/" : std::string("--filename=."), 4199));
    } else {
      for (std::string& f : zenity_filters(patterns, count, filter_name)) a.push_back(f);
      if (present(start)) a.push_back(cut("--filename=" + std::string(start) + "/", 4199));
    }
  } else {
    if (kind == Kind::Folder) {
      a.push_back("--getexistingdirectory");
      a.push_back(cut(present(start) ? start : ".", 4095));
    } else {
      a.push_back(kind == Kind::Save ? "--getsavefilename" : "--getopenfilename");
      // kdialog reads the start folder and the filter by position, so the folder is always passed,
      // "." when none is given, and the filter must follow it.
      a.push_back(cut(present(start) ? start : ".", 4095));
      a.push_back(kdialog_filter(patterns, count, filter_name));
    }
    a.push_back("--title");
    a.push_back(cut(t, 511));
  }
  return linux_spawn_capture(a, out, out_size);
}

int dispatch(Kind kind, const char* title, const char* const* patterns, int count, const char* filter_name,
             const char* start, char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  // linux_spawn_capture writes out only on success, so clearing it here leaves "" after a cancel
  // or a failure.
  out[0] = '\0';
  const bool kdialog = linux_have_cmd("kdialog");
  const bool zenity = linux_have_cmd("zenity");
  int r = -1;
  if (linux_desktop_prefers_kdialog() && kdialog) {
    r = run_program("kdialog", kind, title, patterns, count, filter_name, start, out, out_size);
    // Only -1 leads to the other program. Retrying on 0 would show a second dialog to a user who
    // has just cancelled the first.
    if (r == -1 && zenity) r = run_program("zenity", kind, title, patterns, count, filter_name, start, out, out_size);
    return r;
  }
  // Also reached on a desktop that prefers kdialog when kdialog is not installed. With neither
  // program on PATH, r is still -1 at the end.
  if (zenity) {
    r = run_program("zenity", kind, title, patterns, count, filter_name, start, out, out_size);
    if (r != -1) return r;
  }
  if (kdialog) r = run_program("kdialog", kind, title, patterns, count, filter_name, start, out, out_size);
  return r;
}

// The open route's pattern check; a refused file is answered with a warning.
int check_patterns(int r, const char* title, const char* const* patterns, int count, char* out) {
  if (r != 1 || launcher_picked_file_allowed(out, patterns, count)) return r;
  show_message_box(SDL_MESSAGEBOX_WARNING, present(title) ? title : "Select file",
                   "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
                   "PlayStation discs, select the .cue sheet).");
  // The refused path is wiped and the result becomes 0, so the caller sees the same as after a
  // cancel and does not go on to the built-in browser.
  out[0] = '\0';
  return 0;
}

}  // namespace

// Only the last path component is examined, so a dot in a folder name is no extension:
// "/games.cue/readme" fails "*.cue".
bool launcher_picked_file_allowed(const char* path, const char* const* patterns, int count) {
  if (!patterns || count <= 0) return true;
  const char* name = path ? path : "";
  for (const char* p = name; *p; ++p)
    if (*p == '/') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  for (int i = 0; i < count; ++i) {
    const char* p = patterns[i];
    if (!present(p)) continue;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    // p + 1 skips the '*', so "*.cue" compares ".cue" with the text from the name's last dot;
    // "Disc.CUE" passes.
    if (p[0] == '*' && p[1] == '.' && p[2] && dot && strcasecmp(p + 1, dot) == 0) return true;
  }
  return false;
}

int launcher_native_file_picker_available() { return linux_have_cmd("zenity") || linux_have_cmd("kdialog"); }
int launcher_program_on_path(const char* name) { return linux_have_cmd(name); }

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                           char* out, size_t out_size) {
  return launcher_try_pick_file_in(title, nullptr, patterns, count, filter_name, out, out_size);
}

int launcher_try_pick_file_in(const char* title, const char* start_folder, const char* const* patterns, int count,
                              const char* filter_name, char* out, size_t out_size) {
  int r = dispatch(Kind::Open, title, patterns, count, filter_name, start_folder, out, out_size);
  return check_patterns(r, title, patterns, count, out);
}

// Folds 0 and -1 into 0, so a caller that must tell a cancel from a missing dialog needs the try
// form.
int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                       char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  return launcher_try_pick_file(title, patterns, count, filter_name, out, out_size) == 1;
}

// The patterns only filter what the dialog shows; the chosen name is not checked against them and
// gets no extension added.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                                char* out, size_t out_size) {
  return dispatch(Kind::Save, title, patterns, count, filter_name, nullptr, out, out_size);
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                            char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  return launcher_try_pick_save_file(title, patterns, count, filter_name, out, out_size) == 1;
}

int launcher_try_pick_folder_in(const char* title, const char* start, char* out, size_t out_size) {
  return dispatch(Kind::Folder, title, nullptr, 0, nullptr, start, out, out_size);
}

int launcher_try_pick_folder(const char* title, char* out, size_t out_size) {
  return launcher_try_pick_folder_in(title, nullptr, out, out_size);
}

int launcher_pick_folder(const char* title, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  return launcher_try_pick_folder(title, out, out_size) == 1;
}

int launcher_pick_rom(char* out, size_t out_size) {
  return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, out_size);
}

// Unset, "", "0" and "false" in exactly that case turn the test off; any other value runs it.
int launcher_file_picker_selftest() {
  const char* v = std::getenv("VANTRA_UI_PICKER_SELFTEST");
  if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
  if (launcher_native_file_picker_available()) {
    std::printf("[picker-selftest] native_available=%d\n", 1);
    char path[4096];
    // Opens a real dialog and blocks until it is answered. A cancel gives result 0 and
    // builtin_fallback=no; only -1 reports yes.
    int r = launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", r, path);
    std::printf("[picker-selftest] builtin_fallback=%s\n", r == -1 ? "yes" : "no");
  } else {
    std::printf("[picker-selftest] native_available=%d\n", 0);
    std::printf("[picker-selftest] result=%d path=[%s]\n", -1, "");
    std::printf("[picker-selftest] builtin_fallback=%s\n", "yes");
  }
  std::fflush(stdout);
  return 1;
}

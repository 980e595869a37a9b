// Pick requests and their dispatch, the built-in file browser, and the ROM,
// disc and BIOS requests.
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/launcher_imgui_script.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_scripts.h"

namespace vui {

// Carries a pick from request to completion, through the desktop's dialog when it can run and an
// ImGui browser otherwise. The request functions fill a PickRequest whose on_done updates the
// model, and ui_pick either runs that completion at once or moves the request into g_picker. From
// then on draw_builtin_rom_picker_contents draws and edits g_picker each frame until confirm or
// Cancel reaches builtin_picker_finish, which clears the state and then calls on_done with a path,
// or with null for a cancel. Completions hold a raw model pointer, so the model must outlive an
// open pick.
bool g_native_picker_failed = false;
BuiltinPickerState g_picker;

namespace {

// Shared by the three desktop dialog calls. on_done gets a pointer straight into it, so the path
// holds only until the next pick writes here, and a completion that keeps it must copy it.
char g_pick_buf[512];

bool present(const char* s) { return s && s[0]; }

// Cuts text that does not fit to size - 1 bytes and still terminates it, so the fixed buffers of
// g_picker stay valid strings.
void copy_text(char* dst, size_t size, const std::string& text) {
  std::snprintf(dst, size, "%s", text.c_str());
}

// stat follows links, so a link to a folder counts as a folder; an empty path is refused before
// the call.
bool is_dir(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : ".";
}

std::string file_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The parent of a path ("/" for a top-level entry, "" when there is none).
std::string parent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // With trailing slashes gone, "/a/b/" gives "/a" and "/a" gives "/". The root gives itself, and
  // a bare name without a slash gives "".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // The check for a closing slash keeps entries of the root as "/x" instead of "//x".
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string lower(std::string s) {
  // The cast matters for bytes above 127, as in UTF-8 names: passing a negative char to tolower is
  // undefined.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A name typed into the browser: taken in the listed folder unless absolute.
std::string typed_path(const char* name) {
  const std::string n = name;
  return (!n.empty() && n[0] == '/') ? n : join(g_picker.folder, n);
}

// Puts every field back to its default, on_done included, without calling it. A caller that still
// needs the completion must move it out first, as builtin_picker_finish does.
void reset_picker() {
  BuiltinPickerState fresh;
  g_picker = std::move(fresh);
  script_state_set("picker", "");
}

// CloseCurrentPopup acts on the popup being drawn, so it is skipped when the browser's contents
// are drawn directly in another window.
void in_popup_close(bool in_popup) {
  if (in_popup) ImGui::CloseCurrentPopup();
}

}  // namespace

bool builtin_picker_forced() {
  const char* v = std::getenv("VANTRA_UI_BUILTIN_FILE_PICKER");
  // Unset, empty, "0", "false" and "FALSE" mean off; the comparison is exact, and other text turns
  // the built-in browser on.
  return v && *v && std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0 && std::strcmp(v, "FALSE") != 0;
}

void ui_pick(LauncherModel* model, PickRequest request) {
  if (builtin_picker_forced() || !launcher_native_file_picker_available()) {
    open_builtin_picker(model, std::move(request));
    return;
  }
  std::vector<const char*> patterns;
  // These pointers borrow from request.filters, so the request may only be moved away after the
  // dialog call has returned.
  for (const std::string& f : request.filters) patterns.push_back(f.c_str());
  const char* title = request.title.empty() ? nullptr : request.title.c_str();
  const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
  const char* const* list = patterns.empty() ? nullptr : patterns.data();
  const int count = int(patterns.size());
  // Stays -1 for a mode outside 0 to 2, which then takes the same path as a dialog that failed to
  // run.
  int r = -1;
  switch (request.mode) {
    case 0:
      // A folder to open in (a file there names the built-in browser's
      // choice only).
      r = launcher_try_pick_file_in(title, is_dir(request.start_path) ? request.start_path.c_str() : nullptr, list,
                                    count, label, g_pick_buf, sizeof g_pick_buf);
      break;
    case 1: r = launcher_try_pick_save_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf); break;
    case 2:
      r = launcher_try_pick_folder_in(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                      g_pick_buf, sizeof g_pick_buf);
      break;
    default: break;
  }
  // 1 means a path was chosen and 0 that the player cancelled; both end the pick here. Another
  // result means the dialog did not run, and the request goes to the built-in browser with its
  // completion still unused.
  if ((request.mode == 0 || request.mode == 1 || request.mode == 2) && (r == 0 || r == 1)) {
    if (request.on_done) request.on_done(r == 1 ? g_pick_buf : nullptr);
    return;
  }
  g_native_picker_failed = true;
  open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> filters,
                  const char* filter_label, std::function<void(const char*)> on_done) {
  PickRequest r;
  r.mode = 0;
  // Assigning a null char pointer to a std::string is undefined, so a null title leaves the field
  // empty and ui_pick or the browser supplies the default.
  if (title) r.title = title;
  r.filters = std::move(filters);
  if (filter_label) r.filter_label = filter_label;
  r.on_done = std::move(on_done);
  ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_done) {
  PickRequest r;
  r.mode = 2;
  r.title = title ? title : "";
  r.on_done = std::move(on_done);
  ui_pick(model, std::move(r));
}

/* ---- the built-in browser ---- */

void open_builtin_picker(LauncherModel* model, PickRequest request) {
  // Clearing first keeps the name, message and armed overwrite of an earlier pick out of this one.
  // A pick that was still open is replaced, and its completion is not called.
  reset_picker();
  g_picker.mode = request.mode;
  g_picker.embedded = request.embedded;
  g_picker.filters = std::move(request.filters);
  g_picker.filter_label = std::move(request.filter_label);
  g_picker.on_done = std::move(request.on_done);
  g_picker.open = true;
  const char* def = request.mode == 2 ? "Select folder" : request.mode == 1 ? "Save file" : "Select file";
  copy_text(g_picker.title, sizeof g_picker.title, request.title.empty() ? def : request.title);

  std::string start;
  const char* rom = model ? launcher_model_rom_path(model) : "";
  // The first usable start wins: the requested path if it still exists, the current ROM, the
  // folder holding VANTRA_APPIMAGE_PATH, HOME, then the working directory.
  if (!request.start_path.empty() && (is_file(request.start_path) || is_dir(request.start_path))) {
    start = request.start_path;
  } else if (present(rom) && is_file(rom)) {
    start = rom;
  } else if (const char* app = std::getenv("VANTRA_APPIMAGE_PATH"); app && exists(parent(app))) {
    start = parent(app);
  } else if (const char* home = std::getenv("HOME")) {
    start = home;
  } else {
    start = cwd();
  }
  // A file is split into a preselected name and the folder to list: "/games/a.bin" puts the whole
  // path in the name field and "/games" in the folder. Folder mode has no name field, so there
  // only the folder is kept.
  if (is_file(start)) {
    if (g_picker.mode != 2) copy_text(g_picker.name, sizeof g_picker.name, start);
    start = parent(start);
  }
  // HOME is taken above without a check, so a value that is no folder is caught here.
  if (start.empty() || !is_dir(start)) start = cwd();
  copy_text(g_picker.folder, sizeof g_picker.folder, start);
  g_picker.focus_name = true;
}

// Compares the bare file name without regard to case. A leading star makes the rest a suffix:
// "*.BIN" against "/roms/Game.bin" compares ".bin" with the last four characters of "game.bin". A
// star anywhere else is an ordinary character, and an empty filter list accepts every name.
bool builtin_picker_matches(const char* path) {
  if (g_picker.filters.empty()) return true;
  const std::string name = lower(file_name(path ? path : ""));
  for (const std::string& f : g_picker.filters) {
    const std::string p = lower(f);
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p[0] == '*') {
      const std::string rest = p.substr(1);
      // The size test must come first: for a name shorter than the suffix the unsigned subtraction
      // would wrap to a huge position and compare would throw.
      if (name == p || (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0))
        return true;
    } else if (name == p) {
      return true;
    }
  }
  return false;
}

// The completion is moved out before the reset, which would destroy it, and runs last, so it can
// open another pick without having that wiped. The path must not point into g_picker, since the
// reset overwrites those buffers.
void builtin_picker_finish(const char* path) {
  std::function<void(const char*)> done = std::move(g_picker.on_done);
  reset_picker();
  if (done) done(path);
}

bool builtin_picker_list(std::vector<PickerEntry>* out) {
  out->clear();
  DIR* d = opendir(g_picker.folder);
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    PickerEntry entry;
    entry.path = join(g_picker.folder, name);
    // Some file systems report no type, and a link reports only that it is one. Both need stat,
    // which also makes a link to a folder open like a folder.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      if (stat(entry.path.c_str(), &st) != 0) continue;  // a dangling link
      entry.is_dir = S_ISDIR(st.st_mode);
    } else {
      entry.is_dir = e->d_type == DT_DIR;
    }
    // Folder mode lists folders only. The other modes keep every folder, so the player can walk
    // through them, and apply the filters to the rest.
    if (g_picker.mode == 2 ? entry.is_dir : (entry.is_dir || builtin_picker_matches(entry.path.c_str())))
      out->push_back(std::move(entry));
  }
  closedir(d);
  std::sort(out->begin(), out->end(), [](const PickerEntry& a, const PickerEntry& b) {
    // Folders come before files, and names sort without regard to case inside each group.
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lower(file_name(a.path)) < lower(file_name(b.path));
  });
  return true;
}

namespace {

// Closes the popup just before finishing, so the completion may open another.
void finish_from(bool in_popup, const std::string& path) {
  in_popup_close(in_popup);
  builtin_picker_finish(path.c_str());
}

}  // namespace

// Checks the choice by mode. A refusal sets g_picker.message, returns false and leaves the browser
// open; success finishes the pick, after which g_picker may already belong to a new one.
static bool confirm(bool in_popup) {
  if (g_picker.mode == 2) {
    if (!is_dir(g_picker.folder)) {
      copy_text(g_picker.message, sizeof g_picker.message, "Open an existing folder first.");
      return false;
    }
    // The folder buffer becomes a temporary string here, so the path survives the reset inside
    // builtin_picker_finish.
    finish_from(in_popup, g_picker.folder);
    return true;
  }
  if (g_picker.mode == 1) {
    const std::string name = g_picker.name;
    if (name.empty() || name.back() == '/') {
      copy_text(g_picker.message, sizeof g_picker.message, "Type a file name to save as.");
      return false;
    }
    const std::string target = typed_path(name.c_str());
    // A target without a slash arises only when the folder field is empty; the folder is then
    // empty too, and the next check refuses it.
    const std::string folder = parent(target).empty() ? std::string(g_picker.folder) : parent(target);
    if (!is_dir(folder)) {
      copy_text(g_picker.message, sizeof g_picker.message, "That folder does not exist.");
      return false;
    }
    // Replacing a file takes two presses: the first arms the overwrite and stops, the second finds
    // it armed and goes on.
    if (exists(target) && !g_picker.overwrite_armed) {
      g_picker.overwrite_armed = true;
      copy_text(g_picker.message, sizeof g_picker.message, "That file already exists. Press Overwrite to replace it.");
      return false;
    }
    finish_from(in_popup, target);
    return true;
  }
  // Open: a typed relative name is taken in the listed folder, as in save
  // mode, so it names the file the player sees in the list.
  const std::string target = g_picker.name[0] ? typed_path(g_picker.name) : std::string();
  // A typed path has to pass the same filter as the listed files, so typing cannot bring in a type
  // the list hides.
  if (is_file(target) && builtin_picker_matches(target.c_str())) {
    finish_from(in_popup, target);
    return true;
  }
  if (!g_picker.filter_label.empty())
    std::snprintf(g_picker.message, sizeof g_picker.message, "Select an existing file matching: %s",
                  g_picker.filter_label.c_str());
  else
    copy_text(g_picker.message, sizeof g_picker.message, "Select an existing file of the right type.");
  return false;
}

// Applies the button's checks without touching an ImGui popup. Saving over an existing file takes
// two calls, the first returning false.
bool builtin_picker_confirm() { return confirm(false); }

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme&, bool in_popup) {
  const LauncherTheme& th = *g_th;
  script_state_set("picker", g_picker.title);
  script_state_set("picker-message", g_picker.message);
  ImGui::TextColored(col(th.accent), "%s", g_picker.title);
  ImGui::TextColored(col(th.text_dim), "%s",
                     launcher_i18n_text("Built-in browser (no desktop file-picker service required)"));
  if (!g_picker.filter_label.empty())
    ImGui::TextColored(col(th.text_dim), "%s %s", launcher_i18n_text("Showing:"), g_picker.filter_label.c_str());
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(launcher_i18n_text("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  // The field edits g_picker.folder itself, which is listed anew on each draw; Enter only decides
  // when the message is refreshed.
  if (ImGui::InputText("##picker_folder", g_picker.folder, sizeof g_picker.folder,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_dir(g_picker.folder))
      g_picker.message[0] = '\0';
    else
      copy_text(g_picker.message, sizeof g_picker.message, "That folder does not exist or cannot be opened.");
  }
  const bool up_pressed = ImGui::Button(launcher_i18n_text("Up"), ImVec2(82, 30));
  script_item("picker/up");
  if (up_pressed) {
    // At the root the parent is the root again, so Up changes nothing there. A relative folder
    // without a slash has no parent and is left alone.
    const std::string up = parent(g_picker.folder);
    if (!up.empty()) {
      copy_text(g_picker.folder, sizeof g_picker.folder, up);
      g_picker.name[0] = g_picker.message[0] = '\0';
    }
  }
  ImGui::SameLine();
  const bool home_pressed = ImGui::Button(launcher_i18n_text("Home"), ImVec2(82, 30));
  script_item("picker/home");
  if (home_pressed) {
    if (const char* home = std::getenv("HOME")) {
      copy_text(g_picker.folder, sizeof g_picker.folder, home);
      g_picker.name[0] = g_picker.message[0] = '\0';
    }
  }

  std::vector<PickerEntry> entries;
  // The folder is read again on every frame, so changes on disk show up by themselves. A message
  // already set is kept in favour of the general one.
  if (!builtin_picker_list(&entries) && !g_picker.message[0])
    copy_text(g_picker.message, sizeof g_picker.message, "Unable to open this folder.");
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
  // Entering a folder waits until the loop is over, so all rows of this frame are drawn against
  // the same folder and name.
  std::string go_to;
  for (const PickerEntry& e : entries) {
    // ImGui hides what follows "##" but uses it for the item's identity, so rows whose visible
    // text is the same stay distinct.
    const std::string label = (e.is_dir ? "[Folder] " : "") + display_text(file_name(e.path)) + "##" + e.path;
    const bool selected = !e.is_dir && e.path == g_picker.name;
    const bool chosen = ImGui::Selectable(label.c_str(), selected);
    script_item(("picker/entry/" + file_name(e.path)).c_str());
    if (chosen) {
      if (e.is_dir) {
        go_to = e.path;
      } else {
        // The field gets the entry's whole path. Under an absolute folder it starts with '/', so
        // typed_path returns it unchanged on confirm.
        copy_text(g_picker.name, sizeof g_picker.name, e.path);
        g_picker.message[0] = '\0';
      }
    }
  }
  ImGui::EndChild();
  if (!go_to.empty()) {
    copy_text(g_picker.folder, sizeof g_picker.folder, go_to);
    g_picker.name[0] = g_picker.message[0] = '\0';
  }

  if (g_picker.mode != 2) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text(g_picker.mode == 1 ? "Save as" : "File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // Focus is requested once per opened browser; asking on every frame would pull the keyboard
    // back from the other fields.
    if (g_picker.focus_name) {
      ImGui::SetKeyboardFocusHere();
      g_picker.focus_name = false;
    }
    // Editing the name withdraws an armed overwrite, so consent given for one file does not carry
    // over to another.
    if (ImGui::InputText("##picker_name", g_picker.name, sizeof g_picker.name)) g_picker.overwrite_armed = false;
  }
  if (g_picker.message[0]) ImGui::TextColored(col(th.warn), "%s", launcher_i18n_text(g_picker.message));
  ImGui::Dummy(ImVec2(0, 6));

  const char* confirm_label = g_picker.mode == 2   ? "Use this folder"
                        : g_picker.mode == 1 ? (g_picker.overwrite_armed ? "Overwrite" : "Save here")
                                             : "Use selected file";
  const bool pressed_confirm = ImGui::Button(launcher_i18n_text(confirm_label), ImVec2(180, 34));
  script_item("picker-confirm");
  ImGui::SameLine();
  const bool pressed_cancel = ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110, 34));
  script_item("picker-cancel");
  // Acted on only after both buttons are drawn, because finishing resets g_picker and may start
  // another pick.
  if (pressed_confirm) {
    confirm(in_popup);
  } else if (pressed_cancel) {
    in_popup_close(in_popup);
    builtin_picker_finish(nullptr);
  }
}

/* ---- ROM, disc and BIOS requests ---- */

PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* label, bool embedded) {
  PickRequest r;
  r.mode = 0;
  r.title = present(title) ? title : "Select game file";
  // A null pattern array is treated as empty and null entries are skipped, so count may cover
  // gaps.
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) r.filters.emplace_back(patterns[i]);
  if (label) r.filter_label = label;
  const char* rom = model ? launcher_model_rom_path(model) : "";
  const char* hint = std::getenv("VANTRA_DISC_HINT");
  // The current ROM is preferred to VANTRA_DISC_HINT, and each counts only while it is an existing
  // file. With neither, the start path stays empty and the browser chooses its own.
  if (present(rom) && is_file(rom))
    r.start_path = rom;
  else if (present(hint) && is_file(hint))
    r.start_path = hint;
  r.embedded = embedded;
  return r;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* label, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, count, label, embedded);
  r.on_done = [model](const char* path) {
    if (path) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(r));
}

void request_disc_slot_picker(LauncherModel* model, int slot, const char* title, const char* const* patterns,
                              int count, const char* label, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, count, label, embedded);
  // The slot is captured by value because the browser may run this many frames after the caller
  // has returned.
  r.on_done = [model, slot](const char* path) {
    if (path) launcher_model_set_disc_path(model, slot, path);
  };
  ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel* model, const char* title, bool embedded) {
  PickRequest r;
  r.mode = 0;
  r.title = present(title) ? title : "Select BIOS file";
  // The model's own patterns replace the default pair only when the array is set and its count is
  // above zero.
  if (model && model->bios_filter_patterns && model->bios_filter_count > 0) {
    for (int i = 0; i < model->bios_filter_count; ++i)
      if (model->bios_filter_patterns[i]) r.filters.emplace_back(model->bios_filter_patterns[i]);
    r.filter_label = present(model->bios_filter_label) ? model->bios_filter_label : "BIOS image";
  } else {
    r.filters = {"*.bin", "*.rom"};
    r.filter_label = "BIOS image (.bin .rom)";
  }
  if (model && model->settings.BiosPath[0]) r.start_path = model->settings.BiosPath;
  r.embedded = embedded;
  r.on_done = [model](const char* path) {
    if (path) launcher_model_request_bios_path(model, path);
  };
  ui_pick(model, std::move(r));
}

}  // namespace vui

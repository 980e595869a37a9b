// One player of a lobby-mods test: its own mod runtime over its own mods
// root, the netplay backend on that runtime, and a launcher model. The test
// drives it through commands written to a FIFO, one a line ("<seq> <command>
// [args]"), and reads each answer from standard output as "<seq> <json>".
// Between commands the player runs its frames: the backend's pump and the
// launcher's failure-code step; "hold" stops the pump until "resume".
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/sha256.h"
#include "common/util.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_lobby.h"
#include "mods/mod_runtime.h"
#include "netplay/net_backend.h"
#include "netplay/net_mods.h"
#include "tests/support/export_bytes.h"

namespace {

// The loop stops one short of the end, so a flag in last place, with no value after it, gives the
// fallback. The first match wins when a flag is repeated.
std::string arg(int argc, char** argv, const char* name, const char* fallback = "") {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

// The answer to each command: main takes it after the command has run and lays the command's own
// fields over it. Backend values come through the callback table, the notice from the launcher
// model.
nlohmann::json state(LauncherModel* m, VantraLauncherCNetplayCallbacks* t) {
  void* u = t->user_data;
  nlohmann::json j;
  j["connected"] = t->is_connected(u) != 0;
  j["in_room"] = t->in_room(u) != 0;
  j["is_host"] = t->is_host(u) != 0;
  j["notice"] = m->np_notice;
  j["launch_pending"] = t->launch_pending(u) != 0;
  j["missing"] = t->missing_mod_count(u, 1);
  j["progress"] = t->mod_download_progress(u);
  // Starts empty and is reported only when the call returns nonzero, so an untroubled transfer
  // reads as "".
  char error[256] = "";
  j["transfer_error"] = t->mod_transfer_error(u, error, sizeof error) ? error : "";
  nlohmann::json plan = nlohmann::json::array();
  for (int i = 0; i < t->lobby_mod_plan_count(u); ++i) {
    NetplayLobbyModEntry e{};
    // An entry the backend won't give is left out, so a row's place in the JSON can be lower than
    // its plan index i, which mod_entry_state is asked with.
    if (!t->lobby_mod_plan_get(u, i, &e)) continue;
    plan.push_back({{"id", e.package_id},
                    {"version", e.version},
                    {"name", e.name},
                    {"installed", e.installed},
                    {"reason", e.reason},
                    {"host_runs", e.host_runs},
                    {"features", e.feature_ids},
                    {"state", t->mod_entry_state(u, i)}});
  }
  j["plan"] = plan;
  // The room as the lobby page draws it.
  vui::LobbySnapshot snap;
  vui::np_lobby_snapshot(m, t, &snap);
  vui::LobbySeatView view{snap.seats, snap.seat_present, snap.max_players, 0, false, "P"};
  nlohmann::json seats = nlohmann::json::array();
  for (int i = 0; i < snap.max_players; ++i) {
    // Empty seats are left out, so a reader has to go by "slot" and not by the place in the array.
    if (!snap.seat_present[i]) continue;
    const NetplayLobbyMember& s = snap.seats[i];
    int tone = 0;
    // One byte longer than the field and zeroed, so the copy ends in a NUL even when the field is
    // filled to its last byte.
    char list[sizeof s.missing_files_list + 1] = {};
    std::memcpy(list, s.missing_files_list, sizeof s.missing_files_list);
    seats.push_back({{"slot", s.slot},
                     {"name", s.name},
                     {"host", s.host},
                     {"status", vui::lobby_seat_status(view, i, &tone)},
                     {"compared", s.mods_compared},
                     {"missing_mods", s.missing_mods},
                     {"missing_files", s.missing_files},
                     {"files", list},
                     {"labels", vui::lobby_files_labels(m, list)}});
  }
  j["needs_files"] = snap.needs_files;
  j["seats"] = seats;
  std::string allow, text;
  // The call fills both strings, so it has to come before they are stored below.
  j["agreed"] = vnet::net_lobby_mods_of(t, &allow, &text);
  j["allow"] = allow;
  j["host_text"] = text;
  return j;
}

// The lobby room (view 7) with the Lobby Mods popup open, drawn headless in
// an ImGui context of its own; the frame's text.
std::string draw_room(LauncherModel* m) {
  // Context and theme are made at the first draw and kept until the process ends, so ImGui's
  // window and popup state carries over from one draw command to the next.
  static ImGuiContext* ctx = nullptr;
  static LauncherTheme theme;
  if (!ctx) {
    ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes its layout file, so one player's run
    // can't affect another's.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    unsigned char* pixels;
    int w, h;
    // Asking for the pixels builds the font atlas, which NewFrame needs. Nothing is rendered, so
    // the pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    theme = vui::glass_theme_from(launcher_theme_for_game(nullptr));
  }
  ImGui::SetCurrentContext(ctx);
  std::string text;
  m->np_lobby_mods_open = true;
  for (int pass = 0; pass < 2; ++pass) {  // the popup opens in the first frame
    vui::g_th = &theme;
    ImGuiIO& io = ImGui::GetIO();
    // ImGui's clipboard log is the way to the text: LogFinish passes what was logged to this
    // function. It is a plain function pointer and can't capture, so the string travels as the
    // user data.
    io.SetClipboardTextFn = [](void* user, const char* s) { *static_cast<std::string*>(user) += s; };
    io.ClipboardUserData = &text;
    // Cleared in both passes, so the caller gets the second frame's text alone, not the two
    // joined.
    text.clear();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::LogToClipboard();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("launcher", nullptr, ImGuiWindowFlags_NoDecoration);
    vui::draw_lobby(m, theme);
    ImGui::End();
    // ImGui can finish the log itself when a window ends, hence the check. This has to happen
    // while the user data still points at text.
    if (GImGui->LogEnabled) ImGui::LogFinish();
    ImGui::Render();
    // The context outlives this call but text is a local, so the pointer must not stay behind.
    io.ClipboardUserData = nullptr;
    vui::g_th = nullptr;
  }
  return text;
}

// A hosting player that answers every package request with the bytes of
// one archive of the test's choosing, announced under the plan's own rows.
std::string g_instead;

// Hashes the substitute file whatever package is asked for. The result is 64 hex digits and a NUL,
// hence the 65 bytes. Each snprintf writes two digits and a NUL that the next pair overwrites:
// byte 1 with value 0x0a puts "0a" at offsets 2 and 3.
int digest_instead(const char*, const char*, char* buffer, uint32_t capacity) {
  uint8_t sum[32];
  if (!sha256_file(g_instead.c_str(), sum) || capacity < 65) return 0;
  for (int i = 0; i < 32; ++i) std::snprintf(buffer + 2 * i, 3, "%02x", sum[i]);
  return 1;
}

// The stream handed out is a heap vector holding the whole file. On success the caller owns it and
// gives it back through export_close, set in main, which deletes it as the same type.
int export_instead(const char* id, const char* version, void** stream, uint32_t* length, char* digest,
                   uint32_t digest_capacity, char*, uint32_t) {
  size_t n = 0;
  uint8_t* data = ReadWholeFile(g_instead.c_str(), &n);
  // A failed read leaves data null, and the length is then taken as 0 whatever n says, giving an
  // empty vector that the check below turns into a failure.
  auto bytes = std::make_unique<std::vector<uint8_t>>(data, data + (data ? n : 0));
  std::free(data);
  // On this path neither length nor stream has been set, and the unique_ptr frees the bytes.
  if (bytes->empty() || !digest_instead(id, version, digest, digest_capacity)) return 0;
  *length = uint32_t(bytes->size());
  *stream = bytes.release();
  return 1;
}

}  // namespace

// Exits with 2 for missing arguments, 3 when the mod runtime won't start, 4 when the FIFO can't be
// opened, and 0 after "quit".
int main(int argc, char** argv) {
  std::string root = arg(argc, argv, "--mods-root"), fifo = arg(argc, argv, "--commands");
  std::string sha = arg(argc, argv, "--rom-sha", "");
  // As long as a SHA-256 in hex. Players started without --rom-sha all get the same value, so they
  // agree on the ROM.
  if (sha.empty()) sha.assign(64, 'a');
  if (root.empty() || fifo.empty()) {
    std::fprintf(stderr, "usage: net_mod_player --mods-root DIR --commands FIFO --server ADDR --saves DIR --name N\n");
    return 2;
  }
  if (snes_mod_runtime_initialize_c(root.c_str(), "ardenfall-usa", sha.c_str()) != 1) {
    std::fprintf(stderr, "mod runtime: %s\n", snes_mod_runtime_last_error_c());
    return 3;
  }
  vnet::BackendConfig c;
  c.server = arg(argc, argv, "--server", "127.0.0.1:7700");
  c.saves_dir = arg(argc, argv, "--saves", ".");
  c.probe_targets = {"127.0.0.1"};
  c.mods = vnet::net_mod_ops_runtime();
  static vnet::NetModOps lying;
  // Kept at file scope because the digest and export callbacks have no user pointer to carry it.
  g_instead = arg(argc, argv, "--send-instead");
  if (!g_instead.empty()) {
    // The runtime's table is copied first and only the digest and export entries are replaced, so
    // every other question still gets the runtime's answer.
    lying = *c.mods;
    lying.package_digest = digest_instead;
    lying.export_open = export_instead;
    lying.export_read = ardenfall_test::read_export_bytes;
    lying.export_close = [](void* stream) { delete static_cast<std::vector<uint8_t>*>(stream); };
    c.mods = &lying;
  }
  VantraLauncherCNetplayCallbacks* t = vnet::net_backend_create(c);
  void* u = t->user_data;
  VantraLauncherCGameInfo gi{};
  gi.title = "Ardenfall";
  gi.media_noun = "ROM";
  gi.netplay_enabled = 1;
  gi.netplay = t;
  VantraLauncherCModProvider provider{};
  // With no provider from the runtime, the zeroed table stays in place and gi still points at a
  // valid struct.
  if (const VantraLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c()) provider = *p;
  gi.mod_provider = &provider;
  VantraLauncherCSettings settings{};
  std::snprintf(settings.NetplayName, sizeof settings.NetplayName, "%s", arg(argc, argv, "--name", "Player").c_str());
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &settings, &gi, nullptr);
  std::string rom = arg(argc, argv, "--rom");
  if (!rom.empty()) launcher_model_set_rom(m.get(), rom.c_str());

  // Opened for writing too, so on Linux the open doesn't wait for a writer and the player never
  // sees end of file when the test closes its end. O_NONBLOCK keeps read from stalling the pump.
  int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror("commands");
    return 4;
  }
  // Printed once the FIFO is open, and flushed because standard output to a pipe is block
  // buffered.
  std::printf("ready\n");
  std::fflush(stdout);
  std::string pending;
  bool quit = false;
  bool held = false;  // a player that stops taking what its link brings
  while (!quit) {
    if (!held) t->pump(u);
    vui::np_ingest_last_error(m.get(), t);
    pollfd pf{fd, POLLIN, 0};
    // The wait of at most 1 ms also paces the loop, so an idle player pumps about once a
    // millisecond without spinning.
    if (::poll(&pf, 1, 1) > 0) {
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) pending.append(buf, size_t(n));
    }
    size_t nl;
    // A read can bring several commands or part of one. With "3 state" and its newline followed by
    // "4 dr", command 3 is answered and "4 dr" waits for the rest. Complete lines are all answered
    // before the next pump.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      std::istringstream in(line);
      std::string seq, cmd;
      in >> seq >> cmd;
      nlohmann::json out = nlohmann::json::object();
      int rc = 0;
      if (cmd == "connect") {
        vui::np_connect_and_list(m.get());
      } else if (cmd == "host") {
        rc = t->create_lobby(u, "Mods Lobby", "", "", &m->settings, 0, 2);
      } else if (cmd == "join") {
        // The first lobby of the list, once the server lists one.
        t->request_lobby_list(u);
        NetplayLobbyRow row{};
        // Answers 1 while the list is still empty, so "join" may have to be sent again after more
        // pumps.
        rc = t->lobby_count(u) > 0 && t->lobby_get(u, 0, &row) ? t->join_lobby(u, row.id, "", "0.0.0.0:0") : 1;
      } else if (cmd == "enable") {
        std::string pkg, feat;
        // Stays 1 when the command ends after the feature, so only an explicit 0 turns the feature
        // off.
        int on = 1;
        in >> pkg >> feat >> on;
        const VantraLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
        rc = p && p->feature_enable(p->user, pkg.c_str(), feat.c_str(), on) ? 0 : 1;
        if (!rc) t->lobby_mod_plan_edited(u);
      } else if (cmd == "pick") {
        // Arguments are split at whitespace, so a path containing a space would be cut short.
        std::string pkg, feat, res, path;
        in >> pkg >> feat >> res >> path;
        const VantraLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
        rc = p && p->feature_resource_set_path(p->user, pkg.c_str(), feat.c_str(), res.c_str(), path.c_str()) ? 0 : 1;
      } else if (cmd == "start") {
        // The answer shows up as the notice: whatever it said before goes.
        m->np_notice[0] = 0;
        rc = t->start_match(u);
      } else if (cmd == "launch") {
        vui::np_try_launch(m.get());
        // The outcome is read from the model: exit_action is 1 once the launch has been accepted.
        rc = m->exit_action == 1 ? 0 : 1;
      } else if (cmd == "download") {
        int i = 0;
        in >> i;
        rc = t->download_mod(u, i);
      } else if (cmd == "download-all") {
        rc = t->download_missing_mods(u);
      } else if (cmd == "cancel") {
        t->cancel_mod_download(u);
      } else if (cmd == "request") {
        std::string pkg, ver;
        in >> pkg >> ver;
        rc = vnet::net_backend_request_mod_for_test(t, pkg.c_str(), ver.c_str());
      } else if (cmd == "draw") {
        out["text"] = draw_room(m.get());
      } else if (cmd == "hold") {
        held = true;
      } else if (cmd == "resume") {
        held = false;
      } else if (cmd == "quit") {
        // The loop condition is tested only after the pending lines are done, so "quit" gets its
        // answer too.
        quit = true;
      } else if (cmd != "state") {
        // "state" has no branch of its own since every answer carries the state; any other unknown
        // word gives -100.
        rc = -100;
      }
      // Taken after the command so it shows the command's effect. Fields in out, such as the drawn
      // text, replace equal keys, and rc goes in last.
      nlohmann::json st = state(m.get(), t);
      st.update(out);
      out = st;
      out["rc"] = rc;
      std::printf("%s %s\n", seq.c_str(), out.dump().c_str());
      std::fflush(stdout);
    }
  }
  ::close(fd);
  // The model was given the backend's table through gi, so it goes before the backend does.
  m.reset();
  vnet::net_backend_destroy(t);
  return 0;
}

// Milliseconds per frame of a launcher page, drawn as the frame loop draws it
// (the pad matching that reads config.ini, then the page router), headless:
// ImGui builds the draw lists, nothing is rendered.
//   bench_launcher_pages [controller|psx|settings|mods|mods-search|cards|dancer|lobby|emoji] [frames, default 2000]
// controller: the controller configuration view with 8 gamepad players whose
//   controllers have profiles in config.ini; psx: the same view under the
//   PlayStation profile, the 8 controllers remembered by its pad store and
//   the pad sync running each frame; settings: the settings view with
//   200 shader presets in the shader folder; mods: the Features page over the
//   mod runtime's own provider with 200 packages of 3 features (mods-search:
//   with a search text); cards: the Memory Card Manager over our card service
//   with two full cards (15 saves with three-frame icons each); dancer: one
//   dancer pick's frame building (a 6 MiB ROM, read by the first pick only;
//   ten frames of 24 compressed 16x16 pieces on two layers), in
//   milliseconds per pick.
//   lobby: the lobby room with 8 seated players and 200 chat lines holding
//   emoji, over a table of ours. emoji: the display form of a 256-byte chat
//   line holding ten emoji whose sprites are made (microseconds per line),
//   and the first render of joined (ZWJ) sequences through the colour emoji
//   font (milliseconds each).
//   Prints the mean.
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/memcard_format.h"
#include "launcher/memcard_service.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/launcher_theme.h"
#include "launcher/pad_binds.h"
#include "launcher/ui/launcher_imgui_cards.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_dancer.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/vantra_emoji.h"
#include "mods/mod_runtime.h"
#include "tests/launcher/ui/headless_imgui.h"

namespace fs = std::filesystem;
using namespace vui;

namespace {

// A full card: 15 one-block saves, each with a three-frame icon.
bool write_full_card(const std::string& path, int seed) {
  std::vector<uint8_t> card(kMemcardImageBytes);
  vantraui_memcard_build_image(card.data());
  for (int i = 0; i < 15; ++i) {
    // An .mcs image is one 128-byte directory frame followed by the save's data, here a single
    // block. Bytes 4 to 7 hold the size, low byte first, so 0x20 in byte 5 gives 0x2000 = 8192.
    // The 0xFFFF in bytes 8 and 9 says that no further block follows.
    std::vector<uint8_t> mcs(128 + kMemcardBlockBytes, 0);
    mcs[0] = 0x51;
    mcs[5] = 0x20;  // 8192 bytes
    mcs[8] = mcs[9] = 0xFF;
    std::snprintf(reinterpret_cast<char*>(&mcs[10]), 21, "BASLUS-%05dS%02d", seed, i);
    // Sealed once the header fields are final: a PlayStation directory frame ends in a checksum
    // over its other bytes, so a later change to the header would no longer match it.
    memcard_seal_frame(mcs.data());
    uint8_t* t = &mcs[128];
    // The save's own header begins with the letters SC. 0x13 announces a three-frame icon, and the
    // next byte counts the save's blocks.
    t[0] = 'S';
    t[1] = 'C';
    t[2] = 0x13;
    t[3] = 1;
    std::snprintf(reinterpret_cast<char*>(t + 4), 64, "Save %d of card %d", i + 1, seed);
    // The icon palette is sixteen two-byte colours at 0x60. Entry 0 stays zero, which the
    // PlayStation shows as transparent. The low byte varies with the save and the high byte with
    // the card.
    for (int c = 1; c < 16; ++c) t[0x60 + 2 * c] = uint8_t(c * 17 + i), t[0x61 + 2 * c] = uint8_t(c + seed);
    // Three icon frames of 128 bytes each (16 x 16 at 4 bits a pixel) fill bytes 128 to 511, right
    // after the header.
    for (int k = 128; k < 4 * 128; ++k) t[k] = uint8_t(k * 7 + i);
    // The insert reports trouble as text, so an empty result means success. A card has 16 blocks
    // and the first holds the directory, so these 15 one-block saves fill it exactly.
    if (!memcard_insert_save(card.data(), mcs.data(), mcs.size()).empty()) return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(card.data(), 1, card.size(), f) == card.size();
  // fclose comes first in the expression so that the file is closed even after a short write, and
  // so that an error while flushing the last bytes also counts as failure.
  return std::fclose(f) == 0 && ok;
}

// Writes two cards to disk, opens the manager on them through the real card service and times its
// draw calls alone. The relative file names rely on main having changed into its temporary folder,
// which main also removes.
int bench_cards(int frames) {
  if (!write_full_card("one.mcd", 1) || !write_full_card("two.mcd", 2)) return 1;
  VantraLauncherCGameInfo gi{};
  gi.title = "Cards";
  gi.system_name = "PLAYSTATION";
  gi.memcard_api = memcard_service_table();
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  // Both paths must be in the settings before open_manager, since the check after it expects the
  // saves to be loaded already.
  std::snprintf(m->settings.MemcardPath[0], sizeof m->settings.MemcardPath[0], "one.mcd");
  std::snprintf(m->settings.MemcardPath[1], sizeof m->settings.MemcardPath[1], "two.mcd");
  headless_imgui_create(1280, 800);
  card_manager_ui::open_manager(m.get());
  // Stops the run if the manager is closed or the second card does not list its 15 saves;
  // otherwise the figure would describe a much emptier page.
  if (!card_manager_ui::state().open || card_manager_ui::state().cards[1].card.saves.size() != 15) {
    std::fprintf(stderr, "cards: the manager did not open both cards: %s\n", card_manager_ui::state().notice.c_str());
    return 1;
  }
  ImGuiIO& io = ImGui::GetIO();
  // The time step is a fixed 1/60 s however long a frame takes, so anything animated advances
  // equally on a fast and a slow machine. ImGui::Render only finishes the draw lists here.
  auto frame = [&] {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    card_manager_ui::draw(m.get());
    ImGui::Render();
  };
  // Twenty untimed frames let first-use work, such as window creation and buffer growth, happen
  // before the clock starts.
  for (int i = 0; i < 20; ++i) frame();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) frame();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("card manager, two full cards: %.3f ms per frame\n", ms / frames);
  card_manager_ui::shutdown();
  ImGui::DestroyContext();
  return 0;
}

// A 6 MiB ROM holding one dancer: metasprites of 24 compressed 16x16
// pieces, their pointer table entries and graphics.
int bench_dancer(int picks) {
  std::vector<uint8_t> rom(6u << 20, 0);
  for (int c = 1; c < 16; ++c) rom[0x100000 + 2 * c] = uint8_t(c * 9), rom[0x100001 + 2 * c] = uint8_t(c * 3);
  vui::JbDancer d{};
  // 4 + 2 + 2 + 2 gives ten frames, the number the check at the end expects per pick. Each has a
  // lower and an upper metasprite, hence the 20 slots below.
  d.forward.count = 4;
  d.right.count = d.left.count = d.back.count = 2;
  uint32_t* slots[20];
  int n = 0;
  for (int i = 0; i < 4; ++i) slots[n++] = &d.forward.lower[i], slots[n++] = &d.forward.upper[i];
  for (vui::JbFrameSet2* set : {&d.right, &d.left, &d.back})
    for (int i = 0; i < 2; ++i) slots[n++] = &set->lower[i], slots[n++] = &set->upper[i];
  for (int k = 0; k < n; ++k) {
    // Metasprites lie 0x100 bytes apart. Each uses 2 + 24 * 5 = 122 bytes, so neighbours do not
    // overlap; more than 50 pieces would.
    const uint32_t at = 0x200000 + uint32_t(k) * 0x100;
    *slots[k] = at;
    rom[at] = 24;
    rom[at + 1] = 2;
    for (int p = 0; p < 24; ++p) {
      uint8_t* piece = &rom[at + 2 + 5 * size_t(p)];
      // Bit 0 is set in every piece, while bits 6 and 7 follow the low two bits of p, so the
      // pieces cycle through all four combinations. For p = 3 the byte is 0xC1.
      piece[0] = uint8_t(1 | (p & 1) << 6 | (p & 2) << 6);
      // The offsets are signed bytes that lay the pieces out in 4 columns and 6 rows, covering 64
      // x 96 pixels. Piece 7 gets x = 16 and y = -32, stored as 0x10 and 0xE0.
      piece[1] = uint8_t(int8_t(-32 + 16 * (p % 4)));
      piece[2] = uint8_t(int8_t(-48 + 16 * (p / 4)));
      // Every piece of every metasprite has its own number, 0 to 479, so no two share graphics and
      // the number needs both bytes.
      const uint16_t number = uint16_t(k * 24 + p);
      piece[3] = uint8_t(number);
      piece[4] = uint8_t(number >> 8);
      // Pointer entry: compressed, bank 0xD9 (0x80 | 0x00), address below.
      const uint32_t gfx = 0x190000 + uint32_t(number) * 0x88;
      // Table entries are three bytes, the address low byte first. The largest offset is 479 *
      // 0x88 = 0xFE78, which still fits the 16-bit address, so one bank byte serves all entries.
      // More pieces or metasprites could overflow it.
      uint8_t* e = &rom[0x2C0000 + 3 * size_t(number)];
      e[0] = uint8_t(gfx - 0x190000);
      e[1] = uint8_t((gfx - 0x190000) >> 8);
      e[2] = 0x80;
      // A piece's graphics are eight groups of 17 bytes, one leading byte and sixteen after it: 8
      // * 17 = 136 = 0x88, the spacing used above. The leading byte differs per group, and the
      // rest also differ by piece.
      for (int g = 0; g < 8; ++g) {
        rom[gfx + 17 * size_t(g)] = uint8_t(g * 37);
        for (int w = 0; w < 16; ++w) rom[gfx + 17 * size_t(g) + 1 + size_t(w)] = uint8_t(number * 13 + g * 5 + w);
      }
    }
  }
  FILE* f = std::fopen("dancer.sfc", "wb");
  if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size()) return 1;
  std::fclose(f);
  size_t built = 0;
  double read_ms = 0, first_ms = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < picks; ++i) {
    // r0 restarts for each pick and serves two figures: the reading time of every pick, and the
    // whole first pick, reading and building together. t0 spans all picks.
    const auto r0 = std::chrono::steady_clock::now();
    vui::JbRom image;
    if (!vui::jb_load_rom("dancer.sfc", &image)) return 1;  // as a pick reads it
    read_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();
    std::vector<vui::JbImage> frames;
    vui::JbSetRange sets[4];
    vui::jb_build_dancer(image.data(), image.size, d, &frames, sets);
    built += frames.size();
    if (i == 0) first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "  of which reading the ROM: %.3f ms per pick\n", read_ms / picks);
  // The ROM is read by the first pick only, while its file stays the same.
  std::fprintf(stderr, "  first pick (reads the ROM): %.3f ms; each later pick: %.3f ms\n", first_ms,
               picks > 1 ? (ms - first_ms) / (picks - 1) : 0.0);
  // Checked after the timing: a dancer that failed to build would otherwise show up as a very fast
  // pick.
  if (built != size_t(picks) * 10) {
    std::fprintf(stderr, "dancer: %zu frames built, %d expected\n", built, picks * 10);
    return 1;
  }
  std::printf("dancer pick from a 6 MiB ROM: %.3f ms per pick\n", ms / picks);
  return 0;
}

using BenchClock = std::chrono::steady_clock;
// Milliseconds since t0 on the steady clock, which changes to the system time do not disturb.
double ms_since(BenchClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
}

// Measures two costs in a fixed order. The joined sequences come first, while none of their
// sprites exists; the chat line follows, and is timed only after one untimed pass has made its
// remaining sprites. Returns 1 if the flag sheet, the font or an expected sprite is absent.
int bench_emoji(int lines) {
  vantra_emoji_set_font_path(ARDENFALL_BINARY_DIR "/assets/fonts/NotoColorEmoji.ttf");
  if (!vantra_emoji_flags_load(ARDENFALL_BINARY_DIR "/assets/img/flags.png")) {
    std::fprintf(stderr, "emoji: no flag sheet in the build\n");
    return 1;
  }
  // The clock starts before the availability check because the first such call opens the font,
  // which is the time printed below.
  auto t0 = BenchClock::now();
  if (!vantra_emoji_backend_available()) {
    std::fprintf(stderr, "emoji: no colour emoji font in the build\n");
    return 1;
  }
  std::fprintf(stderr, "  opening the colour emoji font: %.3f ms\n", ms_since(t0));
  g_emoji_px = 20;

  // Joined sequences, each rendered for the first time.
  const char* joined[] = {
      "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F469\u200D\U0001F680", "\U0001F3F3\uFE0F\u200D\U0001F308",
      "\U0001F468\u200D\U0001F4BB",                 "\U0001F3F4\u200D\u2620\uFE0F",  "\U0001F43B\u200D\u2744\uFE0F",
      "\U0001F469\u200D\U0001F52C",                 "\U0001F9D1\u200D\U0001F373",
  };
  double worst = 0, total = 0;
  int n = 0;
  for (const char* seq : joined) {
    char shown[64];
    t0 = BenchClock::now();
    emoji_display(seq, shown, sizeof shown);
    const double ms = ms_since(t0);
    // A sequence that became a sprite is shown as one character of three UTF-8 bytes. Left as it
    // was, the first sequence would be 18 bytes long: three 4-byte emoji and two 3-byte joiners.
    if (std::strlen(shown) != 3) {
      std::fprintf(stderr, "emoji: a joined sequence made no sprite\n");
      return 1;
    }
    total += ms;
    worst = std::max(worst, ms);
    ++n;
  }
  // Side figures go to standard error, so standard output carries just the results.
  std::fprintf(stderr, "  slowest first render: %.3f ms\n", worst);
  std::printf("joined emoji sequence, first render: %.3f ms\n", total / n);

  // A 256-byte line with ten emoji whose sprites exist.
  const char* ten[] = {"\U0001F600", "\U0001F44D\U0001F3FD", "\U0001F1E9\U0001F1EA", "#\uFE0F\u20E3",
                       "\u2764\uFE0F", "\U0001F680", "\U0001F1EF\U0001F1F5", "\U0001F389", "\U0001F525",
                       "\U0001F468\u200D\U0001F469\u200D\U0001F467"};
  std::string line;
  // The words add 10 bytes per emoji and the emoji themselves come to 171 bytes, 271 - 100 in all,
  // so the text is 271 bytes before any padding.
  for (int i = 0; i < 10; ++i) line += std::string("word ") + ten[i] + " and ";
  while (line.size() < 256) line += 'x';
  if (line.size() > 256) {
    std::fprintf(stderr, "emoji: line too long (%zu)\n", line.size());
    return 1;
  }
  char shown[640];
  emoji_display(line.c_str(), shown, sizeof shown);
  // Eight joined sequences plus the ten emoji here make 18, less the family, which is in both
  // lists: 17. Another count means that a sprite is missing or was made twice, and the loop would
  // not be timing cached sprites.
  if (g_emoji_sprites.size() != 17) {  // the family was rendered above
    std::fprintf(stderr, "emoji: %zu sprites, 17 expected\n", g_emoji_sprites.size());
    return 1;
  }
  size_t sink = 0;
  t0 = BenchClock::now();
  for (int i = 0; i < lines; ++i) {
    emoji_display(line.c_str(), shown, sizeof shown);
    // Reads part of each result so that the conversion's output is used. The index stays within
    // the first eight bytes, and only the parity of the sum is printed.
    sink += size_t(shown[i % 8]);
  }
  const double us = ms_since(t0) * 1000.0 / lines;
  std::fprintf(stderr, "  (%zu)\n", sink % 2);
  std::printf("emoji display form of a 256-byte line, ten cached sprites: %.3f us\n", us);
  return 0;
}

}  // namespace

// The room of eight and its chat, as the backend's table lends them.
struct BenchRoom {
  NetplayLobbyMember seats[8];
  NetplayChatLine lines[200];
};
// The callbacks in bench_lobby are plain function pointers, which a lambda can become only without
// captures, so they reach the room through this pointer. It must be set before the first callback
// runs.
BenchRoom* g_room = nullptr;

// Fills a room, puts a callback table in front of it and times draw_lobby reading it back through
// that table. The room does not change between frames, so the figure is for a steady lobby with no
// arriving messages.
int bench_lobby(int frames) {
  static BenchRoom room{};
  g_room = &room;
  static const char* kNames[8] = {"Kestrel", "Rook", "Wren", "Marlin", "Heron", "Piper", "Finch", "Corvid"};
  static const char* kCountries[8] = {"DE", "FR", "US", "JP", "BR", "SE", "IT", "CA"};
  for (int i = 0; i < 8; ++i) {
    NetplayLobbyMember& m = room.seats[i];
    m.slot = i;
    std::snprintf(m.name, sizeof m.name, "%s", kNames[i]);
    std::snprintf(m.country, sizeof m.country, "%s", kCountries[i]);
    m.ready = 1;
    // Seat 0 is both host and local player. The chat lines marked as own below are those with i %
    // 8 == 0, which carry the same seat's name.
    m.host = i == 0;
    m.local = i == 0;
    m.latency_ms = 20 + i * 7;
  }
  static const char* kEmoji[] = {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
                                 "\xF0\x9F\x98\x80", "\xF0\x9F\x8E\xAE"};
  for (int i = 0; i < 200; ++i) {
    NetplayChatLine& l = room.lines[i];
    std::snprintf(l.name, sizeof l.name, "%s", kNames[i % 8]);
    std::snprintf(l.text, sizeof l.text, "line %d of the room %s ready when you are %s gg", i, kEmoji[i % 4],
                  kEmoji[(i + 1) % 4]);
    l.own = i % 8 == 0;
    // Serials start at 1 and rise by one, so no two lines share one.
    l.serial = uint32_t(i + 1);
  }
  // Static storage zeroes the table, so callbacks not assigned below stay null. It also keeps the
  // table alive for as long as the model may hold the pointer from gi.netplay.
  static VantraLauncherCNetplayCallbacks t{};
  t.user_data = &room;
  t.in_room = [](void*) { return 1; };
  t.is_host = [](void*) { return 1; };
  t.room_max_players = [](void*) { return 8; };
  t.seat_count = [](void*) { return 8; };
  // Returns 0 and leaves *out alone for an index outside the room; otherwise copies the seat and
  // returns 1. lobby_chat_get follows the same pattern, and its limit must agree with
  // lobby_chat_count and the size of BenchRoom::lines.
  t.seat_get = [](void*, int i, NetplayLobbyMember* out) {
    if (i < 0 || i >= 8) return 0;
    *out = g_room->seats[i];
    return 1;
  };
  t.move_player = [](void*, int, int) { return 0; };
  t.kick_player = [](void*, int) {};
  t.lobby_chat_send = [](void*, const char*) { return 0; };
  t.lobby_chat_count = [](void*) { return 200; };
  t.lobby_chat_get = [](void*, int i, NetplayChatLine* out) {
    if (i < 0 || i >= 200) return 0;
    *out = g_room->lines[i];
    return 1;
  };
  VantraLauncherCGameInfo gi{};
  gi.title = "Lobby";
  gi.system_name = "SUPER NINTENDO";
  gi.player_count = 8;
  gi.netplay_enabled = 1;
  gi.netplay = &t;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  headless_imgui_create(1280, 800);
  LauncherTheme theme = glass_theme_from(launcher_theme_for_game(nullptr));
  // g_th borrows a local variable, so it is cleared again before this function returns.
  g_th = &theme;
  // Sprites as the font builder sizes them; the first frames render them.
  vantra_emoji_set_font_path(ARDENFALL_BINARY_DIR "/assets/fonts/NotoColorEmoji.ttf");
  vantra_emoji_flags_load(ARDENFALL_BINARY_DIR "/assets/img/flags.png");
  g_emoji_px = 20;
  ImGuiIO& io = ImGui::GetIO();
  auto frame = [&] {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    // Position and size apply to the next Begin only, so they are set on every frame. They make
    // the page cover the whole 1280 x 800 display.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_lobby(m.get(), theme);
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 20; ++i) frame();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) frame();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("lobby room, 8 seats and 200 chat lines with emoji (%zu sprites, back end %s): %.3f ms per frame\n",
              g_emoji_sprites.size(), vantra_emoji_backend_name(), ms / frames);
  g_th = nullptr;
  ImGui::DestroyContext();
  return 0;
}

// Picks the page, moves into a fresh temporary folder, writes the files that page reads and then
// times its frames. Cards, dancer and lobby have functions of their own; controller, psx, settings
// and both mods pages share the set-up and loop below. A missing or unknown page name gives the
// controller view.
int main(int argc, char** argv) {
  const bool cards = argc > 1 && std::strcmp(argv[1], "cards") == 0;
  const bool lobby = argc > 1 && std::strcmp(argv[1], "lobby") == 0;
  const bool dancer = argc > 1 && std::strcmp(argv[1], "dancer") == 0;
  const bool settings = argc > 1 && std::strcmp(argv[1], "settings") == 0;
  // Compares four characters only, so mods-search sets this flag as well as search and gets the
  // same packages.
  const bool mods = argc > 1 && std::strncmp(argv[1], "mods", 4) == 0;
  const bool search = argc > 1 && std::strcmp(argv[1], "mods-search") == 0;
  const bool psx = argc > 1 && std::strcmp(argv[1], "psx") == 0;
  // Handled before the temporary folder is made, as it writes no files. Here and below, a count
  // that is not a number reads as 0 and is raised to 1, which keeps the division by the count
  // valid.
  if (argc > 1 && std::strcmp(argv[1], "emoji") == 0) return bench_emoji(argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000);
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  char tmpl[] = "/tmp/bench_launcher_pages.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // Every relative path from here on, including those in the bench functions, depends on this
  // change of folder.
  if (chdir(dir.c_str()) != 0) return 1;
  fs::create_directories("Configs");
  fs::create_directories("shaders/crt");
  if (cards || dancer || lobby) {
    // With no count given, the dancer runs 50 picks instead of the 2000 frames used for the pages.
    const int r = cards ? bench_cards(frames) : lobby ? bench_lobby(frames) : bench_dancer(argc > 2 ? frames : 50);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return r;
  }

  // Eight controllers, each with a profile.
  std::string config = "[GamepadMap]\nGamepadDeadzone = 3277\n";
  for (int p = 0; p < 8; ++p) {
    char guid[40];
    std::snprintf(guid, sizeof guid, "0300000000000000000000000000000%d", p);
    // The section name carries the same GUID as the pad entry below, which is what lets the pad
    // matching find a profile for each of the eight pads.
    config += std::string("[Controller.") + guid + "]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, "
              "B, A, Y, X, Lb, Rb\nDeadzone = 12\nName = Pad " + std::to_string(p + 1) + "\n";
    LauncherPad& pad = g_pads[p];
    pad.id = uint32_t(p + 1);
    std::snprintf(pad.name, sizeof pad.name, "Pad %d", p + 1);
    std::snprintf(pad.guid, sizeof pad.guid, "%s", guid);
  }
  g_pad_count = 8;
  FILE* f = std::fopen("Configs/config.ini", "w");
  if (!f) return 1;
  std::fputs(config.c_str(), f);
  std::fclose(f);
  // Opening for writing and closing at once leaves empty files: even numbers go in the shader
  // folder itself, odd ones in crt, 100 in each.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "shaders/" + std::string(i % 2 ? "crt/" : "") + "preset-" + std::to_string(i) + ".glslp";
    if (FILE* s = std::fopen(name.c_str(), "w")) std::fclose(s);
  }
  shader_folder_for_test((dir + "/shaders").c_str());

  // 200 packages of 3 features for the mod runtime.
  const std::string sha(64, 'a');
  // The loop does nothing unless a mods page was asked for. The manifests name the same game id
  // and hash that the runtime is initialised with below, and they must be on disk before that
  // call.
  for (int i = 0; i < 200 && mods; ++i) {
    const std::string id = "pkg" + std::to_string(i);
    fs::create_directories("mods/packages/" + id + "/1");
    std::string manifest = "format_version = 1\nid = \"" + id + "\"\nversion = \"1\"\nname = \"Package " +
                           std::to_string(i) + "\"\n[[target]]\ngame_id = \"ardenfall-usa\"\nrom_sha256 = \"" + sha +
                           "\"\n";
    for (int k = 0; k < 3; ++k)
      manifest += "[[feature]]\nid = \"f" + std::to_string(k) + "\"\nname = \"Feature " + std::to_string(k) +
                  "\"\ngroup = \"Group " + std::to_string(i % 7) + "\"\ndescription = \"Changes part " +
                  std::to_string(k) + " of the game.\"\n";
    if (FILE* mf = std::fopen(("mods/packages/" + id + "/1/manifest.toml").c_str(), "w")) {
      std::fputs(manifest.c_str(), mf);
      std::fclose(mf);
    }
  }
  static VantraLauncherCModProvider provider{};
  if (mods) {
    if (!snes_mod_runtime_initialize_c((dir + "/mods").c_str(), "ardenfall-usa", sha.c_str())) {
      std::fprintf(stderr, "mods: %s\n", snes_mod_runtime_last_error_c());
      return 1;
    }
    // Copies the runtime's provider table into static storage, whose address gi.mod_provider then
    // holds.
    provider = *snes_mod_runtime_launcher_provider_c();
  }

  VantraLauncherCGameInfo gi{};
  gi.title = "Ardenfall";
  gi.system_name = psx ? "PLAYSTATION" : "SUPER NINTENDO";
  gi.config_path = "Configs/config.ini";
  gi.keybinds_path = psx ? "Configs/keybinds.ini" : nullptr;
  gi.player_count = 8;
  gi.offers_shader = gi.offers_vsync = gi.offers_frame_blend = gi.offers_run_ahead = gi.offers_rewind = 1;
  if (mods) gi.mod_provider = &provider;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  // The search text occurs in the description of each package's third feature, \"Changes part 2 of
  // the game.\", so it picks out 200 of the 600 features.
  if (search) std::snprintf(m->mods_search, sizeof m->mods_search, "%s", "part 2");
  // Needs config.ini, written above, and an initialised model. The players' sources are set after
  // it, each tied to its pad by GUID.
  launcher_binds_load(m.get(), gi.config_path, gi.keybinds_path);
  for (int p = 0; p < 8; ++p) launcher_model_set_source(m.get(), p, 2, 0, nullptr, g_pads[p].guid);
  if (psx) {
    m->settings.Multitap = 1;  // all eight players visible
    for (int p = 0; p < 8; ++p) vui_psx_pad_binds_remember("Configs/input.ini", g_pads[p].guid, g_pads[p].name, 12);
  }
  launcher_model_set_view(m.get(), mods ? kLauncherViewMods : settings ? kLauncherViewSettings : kLauncherViewController);

  headless_imgui_create(1080, 850);
  ImGuiIO& io = ImGui::GetIO();
  LauncherTheme theme = glass_theme_from(launcher_theme_for_game(&gi));
  g_th = &theme;
  // The pad matching runs inside the timed frame, before ImGui starts, because the frame loop pays
  // for it on every frame too. The width given to draw_ui matches the 1080 of the display created
  // above.
  auto frame = [&] {
    if (psx)
      launcher_binds_sync_psx_pad_sources(m.get(), g_pads, g_pad_count);
    else
      launcher_binds_hydrate_snes_pad_names(m.get(), g_pads, g_pad_count);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw_ui(m.get(), theme, 1080);
    ImGui::Render();
  };
  for (int i = 0; i < 20; ++i) frame();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) frame();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s view: %.3f ms per frame\n", mods ? (search ? "mods features (searching)" : "mods features")
                                              : settings ? "settings" : psx ? "psx controller" : "controller",
              ms / frames);
  ImGui::DestroyContext();
  std::error_code ec;
  // The error_code overload does not throw, so a failed clean-up leaves the result and the exit
  // code as they are.
  fs::remove_all(dir, ec);
  return 0;
}

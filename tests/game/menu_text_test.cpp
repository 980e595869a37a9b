// The menu's texts as DrawSmallText is handed them: every character of
// every text the menu draws (the values of every setting, its toasts and
// questions, the Help tab over every key the key maps can name, the hint
// badges) has a glyph of its own in the built-in font; every text stays
// inside its box and clear of the others at every frame width and in both
// fonts, with each row's description, the selected row's value and the
// toasts whole; the Help and Input tabs name the keys of the key maps in
// force.
#include <SDL.h>

#include <set>
#include <string>
#include <vector>

#include "game/slide_menu_ui.h"
#include "game/zeph_frame.h"
#include "game/zeph_game.h"
#include "game/zeph_host.h"
#include "host/halvard_config.h"
#include "runtime/keybinds.h"
#include "tests/game/game_fixture.h"

namespace {

using namespace ardenfall_test;

struct Drawn {
  std::string text;
  int x, y, width;
};
std::vector<Drawn> s_drawn;
void observe(const char* text, int x, int y, int width) { s_drawn.push_back({text, x, y, width}); }

int s_frame_width = 342;
int frame_width() { return s_frame_width; }

constexpr int kWidths[3] = {256, 342, 426};
constexpr int kH = 224;
constexpr uint32_t kPicture = 0xFF102030u;

// A character has a glyph when it is "?" or draws otherwise than "?" does.
bool has_glyph(unsigned char c) {
  if (c == '?') return true;
  const char one[2] = {char(c), 0};
  std::vector<uint32_t> a(6 * 7, 0), b(6 * 7, 0);
  DrawSmallText(a.data(), 6, 7, 0, 0, one, 0xFFFFFFFFu);
  DrawSmallText(b.data(), 6, 7, 0, 0, "?", 0xFFFFFFFFu);
  return a != b;
}

struct MenuText : GameImage {
  std::vector<uint32_t> frame;
  void SetUp() override {
    GameImage::SetUp();
    if (HasFatalFailure()) return;
    ZephHostCalls host{};
    host.frame_width = frame_width;
    ZephSetHostCalls(host);
    use_key_map({});
    keybinds_reset_player(1);
    g_zeph_frame.frame_counter = 700;  // past the hint badges
  }
  void TearDown() override {
    SetSmallTextObserver(nullptr);
    ZephSetHostCalls({});
    halvard_config_reset_for_test();
    keybinds_reset_for_test();
  }
  // The key map of the config.ini the game writes, with `lines` in place of
  // its lines of those keys (of [KeyMap], or of the "[Section]" a line
  // starts with); the keyboard plays for player 1.
  void use_key_map(const std::vector<std::string>& lines) {
    std::string text = kZephDefaultConfigIni;
    for (std::string l : lines) {
      std::string section = "[KeyMap]";
      if (l[0] == '[') {
        section = l.substr(0, l.find(']') + 1);
        l.erase(0, section.size());
      }
      const std::string key = l.substr(0, l.find(' '));
      const size_t at = text.find("\n" + key + " = ", text.find(section));
      ASSERT_NE(at, std::string::npos) << key;
      text.replace(at + 1, text.find('\n', at + 1) - at - 1, l);
    }
    ASSERT_TRUE(write_text(work.file("config.ini"), text));
    halvard_config_reset_for_test();
    ParseConfigFile(work.file("config.ini").c_str());
    g_config.input_source[0] = kInputSourceKeyboard;
  }
  // The texts of one frame of the menu (open on `tab`, or closed) W wide.
  std::vector<Drawn> render(int W, int tab, bool full = false) {
    s_frame_width = W;
    ZephMenuState& m = g_zeph_menu;
    m.menu_open = tab >= 0;
    m.anim_x = tab >= 0 ? 0.0f : -float(W);
    m.active_tab = tab >= 0 ? tab : 0;
    m.menu_full_font = full;
    frame.assign(size_t(W) * kH, kPicture);
    s_drawn.clear();
    SetSmallTextObserver(observe);
    ZephRenderSlideMenu(frame.data(), W, kH);
    SetSmallTextObserver(nullptr);
    return s_drawn;
  }
  std::string tab_text(int tab, int W = 426, bool full = false) {
    std::string all;
    for (const Drawn& d : render(W, tab, full)) all += d.text + "\n";
    return all;
  }
  std::string help_text() { return tab_text(7); }
};

// Texts drawn side by side or one over the other, 7 rows high.
bool overlap(const Drawn& a, const Drawn& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + 7 && b.y < a.y + 7;
}

std::string joined(const std::vector<Drawn>& drawn) {
  std::string all;
  for (const Drawn& d : drawn) all += d.text + " ";
  return all;
}

TEST_F(MenuText, EveryCharacterOfEveryMenuTextHasAGlyph) {
  std::set<std::string> texts;
  auto keep = [&](const std::vector<Drawn>& drawn) {
    for (const Drawn& d : drawn) texts.insert(d.text);
  };
  ZephMenuState& m = g_zeph_menu;
  // Every tab with each row selected, at every width and in both fonts.
  for (int W : kWidths)
    for (bool full : {false, true})
      for (int tab = 0; tab < 8; ++tab)
        for (int row = 0; row < kTabRowCounts[tab]; ++row) {
          m.tab_selected_row[tab] = row;
          keep(render(W, tab, full));
        }
  // Every value each row steps through, the questions its buttons ask and
  // the toasts of the resets (the save and load rows write and read state
  // files, and show only their labels and [Saved], [Ready] or [Empty]).
  for (int tab = 0; tab < 7; ++tab)
    for (int row = tab == 0 ? 6 : 0; row < kTabRowCounts[tab]; ++row)
      for (int step = 0; step < 12; ++step) {
        AdjustTabOption(tab, row, +1);
        for (int r = 0; r < kTabRowCounts[tab]; ++r) {
          char label[64], value[64];
          ASSERT_TRUE(ZephTabRowText(tab, r, label, sizeof label, value, sizeof value));
          texts.insert(label);
          texts.insert(value);
        }
        if (m.reset_confirm) keep(render(342, tab));
        if (m.reset_confirm >= 1 && m.reset_confirm <= 4) ZephRunConfirmation(m.reset_confirm);
        m.reset_confirm = 0;
        if (m.toast_timer > 0) texts.insert(m.toast);
        m.toast_timer = 0;
      }
  // The hint badges.
  g_zeph_frame.frame_counter = 100;
  for (int W : kWidths) keep(render(W, -1));
  // Every key code the keyboard map can hold, with every modifier, and every
  // key keybinds.ini can bind (the Help tab's names of them).
  for (int code = 0; code < 0x400; ++code)
    for (uint16_t mods : {0, kKeyCtrl | kKeyAlt | kKeyShift}) texts.insert(ConfigKeyName(uint16_t(code | mods)));
  for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) texts.insert(keybinds_key_name(scancode));
  ASSERT_GT(texts.size(), 1000u) << "too few texts caught";
  int without = 0;
  for (const std::string& t : texts)
    for (unsigned char c : t)
      if (!has_glyph(c) && ++without <= 20) ADD_FAILURE() << "'" << t << "': byte " << int(c) << " has no glyph";
  EXPECT_EQ(without, 0);
}

TEST_F(MenuText, EveryTextStaysInsideItsBoxAndClearOfTheOthers) {
  // The menu spans the frame: its title, tab names and footer lie inside the
  // rules 6 pixels in from both edges, the tabs' texts inside the content
  // area 10 in, the Help box's 11 in (with the game's keys and with long
  // ones); no two texts meet. Every row selected in turn, every toast in
  // place of the description: the description, the row's value and the
  // toast are drawn whole.
  const std::vector<std::string> kLongKeys = {"Fullscreen = Ctrl+Alt+Shift+AudioFastForward",
                                              "Turbo = Ctrl+Alt+Shift+Keypad MemSubtract",
                                              "SaveState1 = Ctrl+Alt+Shift+KBDIllumToggle",
                                              "Rewind = Ctrl+Alt+Shift+Application"};
  const char* const kToasts[2] = {">> A/V & CRT settings restored to default! <<",
                                  "Rescanned: 99 pack(s), 999 track(s) active"};
  ZephMenuState& m = g_zeph_menu;
  for (const auto& keys : {std::vector<std::string>{}, kLongKeys}) {
    use_key_map(keys);
    for (int W : kWidths)
      for (bool full : {false, true})
        for (int tab = 0; tab < 8; ++tab)
          for (int row = 0; row < kTabRowCounts[tab] + 2; ++row) {
            // Past the rows: the toasts over the last row.
            const char* toast = row >= kTabRowCounts[tab] ? kToasts[row - kTabRowCounts[tab]] : nullptr;
            if (toast && (tab == 3 || tab >= 6)) continue;
            if (!keys.empty() && tab < 6) continue;
            const std::string where = "tab " + std::to_string(tab) + " row " + std::to_string(row) + " of " +
                                      std::to_string(W) + (full ? " (full font)" : "");
            m.tab_selected_row[tab] = std::min(row, kTabRowCounts[tab] - 1);
            if (toast) ZephSetMenuToast(toast);
            const std::vector<Drawn> drawn = render(W, tab, full);
            m.toast_timer = 0;
            for (size_t i = 0; i < drawn.size(); ++i) {
              const Drawn& d = drawn[i];
              const bool frame_text = d.y < 44 || d.y >= kH - 22;
              const int in = frame_text ? 6 : tab == 7 ? 11 : 10;
              EXPECT_TRUE(d.x >= in && d.x + d.width <= W - in)
                  << "'" << d.text << "' at " << d.x << "-" << d.x + d.width << ", " << where;
              for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE(overlap(drawn[j], d)) << "'" << drawn[j].text << "' and '" << d.text << "', " << where;
            }
            if (tab == 7) continue;
            const std::string all = joined(drawn);
            const std::string shown = toast ? toast : ZephTabRowDescription(tab, row);
            EXPECT_NE(all.find(shown), std::string::npos) << shown << ", " << where << "\n" << all;
            char label[64], value[64];
            ZephTabRowText(tab, m.tab_selected_row[tab], label, sizeof label, value, sizeof value);
            EXPECT_NE(all.find(value), std::string::npos) << value << ", " << where << "\n" << all;
          }
  }
  // Each hint badge: the picture under the whole of its text (the row above
  // the letters) is the badge's, and the badge lies inside the frame.
  g_zeph_frame.frame_counter = 100;
  for (int W : kWidths) {
    const std::vector<Drawn> badges = render(W, -1);
    ASSERT_EQ(badges.size(), 2u);
    for (const Drawn& d : badges) {
      EXPECT_TRUE(d.x >= 0 && d.x + d.width <= W) << "'" << d.text << "' at " << d.x << "-" << d.x + d.width;
      for (int x = std::max(d.x - 1, 0); x < std::min(d.x + d.width + 1, W); ++x)
        ASSERT_NE(frame[size_t(8) * W + x], kPicture) << "'" << d.text << "' passes its badge at x " << x;
    }
  }
}

TEST_F(MenuText, HelpNamesTheKeysOfTheKeyMapInForce) {
  const struct {
    std::vector<std::string> lines;
    std::vector<std::string> shown, not_shown;
  } kCases[] = {
      {{}, {"F5-F7 Save", "F9-F11 Load", "F12 Rewind", "Alt+Return Fullscreen", "Tab Turbo", "C/V"}, {"Browser"}},
      {{"SaveStateMenu = F8", "LoadState3 = None", "Rewind = Ctrl+z"},
       {"F8 Browser", "F9/F10 Load", "Ctrl+Z Rewind"},
       {"F11"}},
      {{"Fullscreen = Ctrl+Return", "SaveState2 = Shift+F6"},
       {"Ctrl+Return Fullscreen", "F5/Shift+F6/F7 Save"},
       {"Alt+Return"}},
  };
  for (const auto& c : kCases) {
    use_key_map(c.lines);
    const std::string help = help_text();
    for (const std::string& s : c.shown) EXPECT_NE(help.find(s), std::string::npos) << s << " in\n" << help;
    for (const std::string& s : c.not_shown) EXPECT_EQ(help.find(s), std::string::npos) << s << " in\n" << help;
  }
  // The keyboard's tab keys as keybinds.ini binds them; none when the
  // keyboard does not play.
  keybinds_set_button(1, 4, SDL_SCANCODE_Q);
  EXPECT_NE(help_text().find("Q/V"), std::string::npos) << help_text();
  g_config.input_source[0] = kInputSourceNone;
  EXPECT_EQ(help_text().find("Q/V"), std::string::npos) << help_text();
}

TEST_F(MenuText, InputNamesTheKeysAndPadButtonsOfTheKeyMapsInForce) {
  // keybinds.ini's keys of player 1 (while the keyboard plays) and the pad
  // buttons config.ini's pad map gives the game's actions.
  const struct {
    std::vector<std::string> lines;
    int rebind_b;  // a scancode for button B in keybinds.ini, or 0
    int source;
    std::vector<std::string> shown, not_shown;
  } kCases[] = {
      {{}, 0, kInputSourceKeyboard,
       {"Keys: Z Run/Attack", "X Talk/Action", "A Ring", "S Wind", "Pad: A Run/Attack", "B Talk/Action", "X Ring",
        "Y Wind"},
       {}},
      {{}, SDL_SCANCODE_Q, kInputSourceKeyboard, {"Keys: Q Run/Attack", "X Talk/Action"}, {"Z Run/Attack"}},
      {{"[GamepadMap]Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Rb, A, Y, X, Lb, B"}, 0,
       kInputSourceKeyboard, {"Rb Talk/Action"}, {"B Talk/Action"}},
      {{}, 0, kInputSourceNone, {"Pad: A Run/Attack"}, {"Keys:", "Z Run/Attack"}},
  };
  for (const auto& c : kCases) {
    use_key_map(c.lines);
    keybinds_reset_player(1);
    if (c.rebind_b) keybinds_set_button(1, 1, c.rebind_b);
    g_config.input_source[0] = c.source;
    for (bool full : {false, true}) {
      const std::string input = tab_text(6, 426, full);
      for (const std::string& s : c.shown) EXPECT_NE(input.find(s), std::string::npos) << s << " in\n" << input;
      for (const std::string& s : c.not_shown) EXPECT_EQ(input.find(s), std::string::npos) << s << " in\n" << input;
    }
  }
}

}  // namespace

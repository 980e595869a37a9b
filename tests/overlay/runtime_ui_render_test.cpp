// The overlay's software renderer against python's model of it (font,
// geometry, backdrop and each system's colours at 8 bits), over a table of
// buffers and states, with guard words around every buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "overlay/vantra_runtime_ui.h"
#include "overlay/vantra_runtime_ui_state.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

// Sixteen of these words, 64 bytes, lie on each side of the pixel area, so a write that strays up
// to 64 bytes past either end changes a word that guards_intact() looks at.
constexpr uint32_t kGuard = 0xDEADBEEFu;
constexpr size_t kGuardWords = 16;

// What get_value() reports: 55 for the volume, 2 for fullscreen and 1 for other items. The object
// must outlive the overlay's use of it, since the callbacks reach it through the user pointer.
struct Values {
  int toggle = 1, volume = 55, fullscreen = 2;
};

int get_value(void* user, const VantraRuntimeUiItem* item, int* out) {
  const Values& v = *static_cast<Values*>(user);
  const std::string id = item->id;
  *out = id == "audio.volume" ? v.volume : id == "display.fullscreen" ? v.fullscreen : v.toggle;
  // *out is written even for "broken", so the renderer has to go by this result and not by the
  // number it finds in *out.
  return id != "broken";
}
int set_value(void*, const VantraRuntimeUiItem*, int) { return 1; }
int is_enabled(void*, const VantraRuntimeUiItem* item) { return std::string(item->id) != "off"; }

// A buffer with guard words before and after and `stride` bytes a row,
// filled with a pattern that differs from pixel to pixel.
struct Buffer {
  std::vector<uint32_t> words;
  int width, height, stride;
  Buffer(int w, int h, int s) : width(w), height(h), stride(s) {
    // Rounds the byte count up to whole words, because the stride need not be a multiple of 4: 16
    // rows of 63 bytes are 1008 bytes, or 252 words.
    const size_t body = (size_t(s) * size_t(h) + 3) / 4;
    words.assign(kGuardWords * 2 + body, kGuard);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels());
    // Padding bytes get the pattern too. i * 7 repeats after 256 bytes, so i >> 9 adds 1 every 512
    // bytes: rows of 1024 bytes then differ by 2 from one to the next, and a pixel taken from the
    // wrong row shows.
    for (size_t i = 0; i < size_t(s) * size_t(h); ++i) bytes[i] = uint8_t(i * 7 + (i >> 9));
  }
  uint32_t* pixels() { return words.data() + kGuardWords; }
  size_t bytes() const { return size_t(stride) * size_t(height); }
  // Walks inwards from both ends at once: word i and its mirror counted from the end.
  bool guards_intact() const {
    for (size_t i = 0; i < kGuardWords; ++i)
      if (words[i] != kGuard || words[words.size() - 1 - i] != kGuard) return false;
    return true;
  }
  uint32_t at(int x, int y) {
    uint32_t p;
    // Copies the four bytes, since a row may start at an address that is not a multiple of 4. x
    // and y are not checked and must lie inside the buffer.
    std::memcpy(&p, reinterpret_cast<uint8_t*>(pixels()) + size_t(y) * stride + size_t(x) * 4, 4);
    return p;
  }
};

struct Case {
  const char* name;
  int width, height, stride;  // stride 0: width x 4
  // Runs on an overlay that is already open on its section list.
  void (*setup)(VantraRuntimeUi* ui);
  const char* system;
  const char* title;
  const char* subtitle;
};

// Builds the standard pages plus the extra items. The navigation flags stay 0, so Down stops on
// disabled rows as well, and the setups below count their presses on that.
VantraRuntimeUi* make(Values* values, const char* system, const char* title, const char* subtitle,
                      const VantraRuntimeUiItem* extras, size_t n) {
  VantraRuntimeUiStandardDesc sd{};
  sd.base.user = values;
  sd.base.get_value = get_value;
  sd.base.set_value = set_value;
  sd.base.is_enabled = is_enabled;
  sd.base.system_name = system;
  sd.base.title = title;
  sd.base.subtitle = subtitle;
  // Quit is the sixth System row with this mask. Adding or dropping a System bit moves it, and
  // quit_prompt() would then stop on another row.
  sd.items_mask = kVantraUiFullscreen | kVantraUiWindowScale | kVantraUiLinearFilter | kVantraUiAudio |
                  kVantraUiVolume | kVantraUiResume | kVantraUiStateSlot | kVantraUiSaveState | kVantraUiLoadState |
                  kVantraUiReset | kVantraUiQuit;
  sd.extra_items = extras;
  sd.extra_item_count = n;
  return vantra_runtime_ui_create_standard(&sd);
}

// Twenty rows on one page, a folder, a disabled item, an unreadable value,
// a label with bytes above 127 and one with "{".
std::vector<VantraRuntimeUiItem> extras() {
  // The labels are string literals, so the pointers in the returned items stay valid after the
  // call.
  static const char* const kLabels[20] = {
      "ROW 0", "Row 1 lower", "Row \xC3\xA9 2", "Row {3}", "Row 4 !#%'()+,-./", "Row 5 :<=>?[]_",
      "Row 6 \"$&*;@\\^", "Row 7", "Row 8", "Row 9", "Row 10", "Row 11", "Row 12", "Row 13", "Row 14",
      "Row 15", "Row 16", "Row 17", "Row 18", "Row 19 is a label long enough to be cut at the value"};
  std::vector<VantraRuntimeUiItem> out;
  for (int i = 0; i < 20; ++i) {
    VantraRuntimeUiItem it{};
    // Index 7 is the one disabled row and index 8 the one whose value cannot be read.
    it.id = i == 7 ? "off" : i == 8 ? "broken" : "list";
    // List shows the folder Deeper in the place of this item, and Deeper holds just the folder
    // Still. The page therefore keeps 20 rows, and row numbers on it equal i.
    it.section = i == 9 ? "List/Deeper/Still" : "List";
    it.label = kLabels[i];
    // The cases pick these rows by number: 5 for a short description, 6 for one that is cut and 11
    // for one that fills two lines.
    it.description = i == 5   ? "A row with a description."
                     : i == 6 ? "A description long enough for a second line, and for a third that two lines cannot hold."
                     : i == 11 ? "Two lines hold this description, broken at its last blank that fits."
                               : nullptr;
    // Indexes 0, 3, 6 and so on to 18 are ranges and the rest toggles.
    it.kind = i % 3 == 0 ? kVantraRuntimeUiRange : kVantraRuntimeUiToggle;
    it.min = 0;
    it.max = 100;
    out.push_back(it);
  }
  return out;
}

void on_list(VantraRuntimeUi*) {}
void in_display(VantraRuntimeUi* ui) { vantra_runtime_ui_open_section(ui, "Display"); }
// The List page with row N selected.
template <int N>
void in_list_row(VantraRuntimeUi* ui) {
  vantra_runtime_ui_open_section(ui, "List");
  // Each press moves down one row from row 0, so N presses select row N. The disabled row 7 counts
  // like the others.
  for (int i = 0; i < N; ++i) vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 0);
}
void on_disabled(VantraRuntimeUi* ui) {
  vantra_runtime_ui_open_section(ui, "List");
  for (int i = 0; i < 7; ++i) vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 0);
  vantra_runtime_ui_set_status(ui, "Slot 3 saved");
}
// A status of the longest kind (47 characters) over a description of two lines.
void long_status(VantraRuntimeUi* ui) {
  in_list_row<11>(ui);
  vantra_runtime_ui_set_status(ui, "Set in my_settings2.local.ini: change it there.");
}
void in_folder(VantraRuntimeUi* ui) {
  vantra_runtime_ui_open_section(ui, "List");
  // Row 9 is the folder Deeper. The first Accept enters it, and the second enters Still, its only
  // row.
  for (int i = 0; i < 9; ++i) vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 0);
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
}
void folder_selected(VantraRuntimeUi* ui) {
  vantra_runtime_ui_open_section(ui, "List");
  for (int i = 0; i < 9; ++i) vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 0);
}
void quit_prompt(VantraRuntimeUi* ui) {
  vantra_runtime_ui_open_section(ui, "System");
  // Five presses go from Resume past State slot, Save, Load and Reset to Quit. A single Accept
  // there only asks, so the prompt is still on the status line when the toast is added.
  for (int i = 0; i < 5; ++i) vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 0);
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  vantra_runtime_ui_set_toast(ui, "Saved", "slot 3\n");
}
void closed_toast(VantraRuntimeUi* ui) {
  // The test opens the overlay before each setup, so it has to be closed here for the toast to be
  // drawn alone.
  vantra_runtime_ui_close(ui);
  vantra_runtime_ui_set_toast(ui, "Title", "first line\nsecond line\n");
}
void dim_full(VantraRuntimeUi* ui) {
  vantra_runtime_ui_set_backdrop(ui, 1.0f, 0.5f);
  vantra_runtime_ui_open_section(ui, "Audio");
}
void dim_none(VantraRuntimeUi* ui) {
  vantra_runtime_ui_set_backdrop(ui, 0.0f, 0.0f);
  vantra_runtime_ui_set_toast(ui, "", "body only\n\nafter an empty line");
}

// The stride of 2100 leaves 2100 - 512 x 4 = 52 bytes of padding a row. The test compares these
// bytes as well, so a renderer that writes into them differs from the model.
const Case kCases[] = {
    {"section list 256x224", 256, 224, 0, on_list, nullptr, nullptr, nullptr},
    {"1x1", 1, 1, 0, in_display, nullptr, nullptr, nullptr},
    {"10x300", 10, 300, 0, in_display, nullptr, "A title", "sub"},
    {"223 high, 400 wide", 400, 223, 0, in_display, "PS", nullptr, "right"},
    {"448 high, padded rows", 512, 448, 2100, in_list_row<12>, "gbc", nullptr, nullptr},
    {"672 high", 600, 672, 0, in_list_row<5>, "N64", nullptr, nullptr},
    {"scrolled list", 256, 224, 0, in_list_row<12>, "GBA", nullptr, nullptr},
    {"a description cut after two lines", 256, 224, 0, in_list_row<6>, nullptr, nullptr, nullptr},
    {"a description in two lines, 448 high", 512, 448, 0, in_list_row<11>, "PS", nullptr, nullptr},
    {"a description in two lines, narrow", 200, 224, 0, in_list_row<11>, nullptr, nullptr, nullptr},
    {"disabled selected, status", 300, 240, 0, on_disabled, "GB", nullptr, nullptr},
    {"a status of 47 characters", 256, 224, 0, long_status, nullptr, nullptr, nullptr},
    {"a status of 47 characters, 448 high", 512, 448, 0, long_status, "PS", nullptr, nullptr},
    {"two folders down", 256, 224, 0, in_folder, "Genesis", "A title of forty characters, for a test!", "sub"},
    {"folder selected", 256, 224, 0, folder_selected, "NDS", nullptr, nullptr},
    {"quit prompt and a toast", 256, 224, 0, quit_prompt, "NES", nullptr, nullptr},
    {"closed with a toast", 320, 240, 0, closed_toast, "SUPER NINTENDO", nullptr, nullptr},
    {"full dim, half opacity", 256, 224, 0, dim_full, nullptr, "Long title that takes the line", "and more"},
    {"no dim, no opacity, a body toast", 200, 200, 0, dim_none, "NX", nullptr, nullptr},
};

// For each case the overlay's state and the untouched pixels go to files, the overlay renders in
// place, and the python model renders from the same two files. The two results must agree in all
// stride x height bytes.
TEST(RuntimeUiRender, EveryCaseIsThePythonModelsAndStaysInsideItsBuffer) {
  TempDir dir;
  const std::vector<VantraRuntimeUiItem> items = extras();
  for (const Case& c : kCases) {
    Values values;
    VantraRuntimeUi* ui = make(&values, c.system, c.title, c.subtitle, items.data(), items.size());
    ASSERT_NE(ui, nullptr);
    vantra_runtime_ui_open(ui);
    c.setup(ui);
    const int stride = c.stride ? c.stride : c.width * 4;
    Buffer b(c.width, c.height, stride);
    std::string state;
    // Taken before the render, which uses up one tick of the status line and would hand the model
    // a later state.
    ASSERT_TRUE(vantra_runtime_ui_state_json(ui, &state));
    const std::string in = dir.file("in.raw"), out = dir.file("out.raw"), json = dir.file("state.json");
    // The model has to start from the same background, since the overlay is drawn over the pixels
    // already in the buffer.
    ASSERT_TRUE(write_file(in, b.pixels(), b.bytes()));
    ASSERT_TRUE(write_text(json, state));
    vantra_runtime_ui_render_argb8888(ui, b.pixels(), c.width, c.height, stride);
    EXPECT_TRUE(b.guards_intact()) << c.name;
    ChildResult r = run_child({"python3", source_dir() + "/tests/overlay/overlay_model.py", "render", json,
                               std::to_string(c.width), std::to_string(c.height), std::to_string(stride), in, out});
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    const std::vector<uint8_t> want = read_file(out);
    ASSERT_EQ(want.size(), b.bytes()) << c.name;
    const uint8_t* got = reinterpret_cast<const uint8_t*>(b.pixels());
    size_t differ = 0, first = 0;
    // differ++ == 0 holds at the first mismatch alone, so `first` keeps that index while the count
    // goes on.
    for (size_t i = 0; i < want.size(); ++i)
      if (got[i] != want[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << c.name << ": first difference at row " << first / stride << ", byte "
                          << first % stride;
    vantra_runtime_ui_destroy(ui);
  }
}

TEST(RuntimeUiRender, RefusedBuffersAreNotTouched) {
  Values values;
  VantraRuntimeUi* ui = make(&values, nullptr, nullptr, nullptr, nullptr, 0);
  vantra_runtime_ui_open(ui);
  vantra_runtime_ui_set_status(ui, "Status");
  // Sixteen pixels need 64 bytes a row, so a stride of 63 is one byte short.
  Buffer b(16, 16, 63);
  // Copies the guard words along with the pixels, so the one comparison below covers both.
  std::vector<uint32_t> before = b.words;
  // Each of the four calls has one bad argument: the stride, the null pixels, a width of 0 and a
  // height of -1.
  vantra_runtime_ui_render_argb8888(ui, b.pixels(), 16, 16, 63);
  vantra_runtime_ui_render_argb8888(ui, nullptr, 16, 16, 64);
  vantra_runtime_ui_render_argb8888(ui, b.pixels(), 0, 16, 64);
  vantra_runtime_ui_render_argb8888(ui, b.pixels(), 16, -1, 64);
  EXPECT_EQ(b.words, before);
  // The status line is still there for the full 180 frames.
  Buffer full(256, 224, 1024);
  // The status was set before the refused calls, so a count of exactly 180 also shows that those
  // calls used up no tick. The limit of 1000 ends the loop if the status never goes away.
  int frames = 0;
  std::string state;
  do {
    vantra_runtime_ui_render_argb8888(ui, full.pixels(), 256, 224, 1024);
    ++frames;
    vantra_runtime_ui_state_json(ui, &state);
  } while (state.find("\"status\":[]") == std::string::npos && frames < 1000);
  EXPECT_EQ(frames, 180);
  vantra_runtime_ui_destroy(ui);
}

TEST(RuntimeUiRender, HandWorkedGeometry) {
  const std::vector<VantraRuntimeUiItem> items = extras();
  Values values;
  VantraRuntimeUi* ui = make(&values, nullptr, nullptr, nullptr, items.data(), items.size());
  vantra_runtime_ui_open(ui);
  // 223 high: s = 1, a 244-wide panel at x 78 of 400, framed in the title
  // colour (B4E0FF) from y 6.
  Buffer b(400, 223, 1600);
  vantra_runtime_ui_render_argb8888(ui, b.pixels(), 400, 223, 1600);
  // (400 - 244) / 2 = 78 is the frame's left column and 78 + 243 = 321 its right one. Column 77 is
  // already outside the panel.
  EXPECT_EQ(b.at(78, 100), 0xFFB4E0FFu);
  EXPECT_EQ(b.at(78 + 243, 100), 0xFFB4E0FFu);
  EXPECT_NE(b.at(77, 100), 0xFFB4E0FFu);
  EXPECT_EQ(b.at(200, 6), 0xFFB4E0FFu);
  // 224 high: ten rows; with row 12 of 20 selected its bar (3B73BD) is on
  // the tenth line, 38 + 9 x 15 - 3 = 170 to 184.
  in_list_row<12>(ui);
  Buffer c(256, 224, 1024);
  vantra_runtime_ui_render_argb8888(ui, c.pixels(), 256, 224, 1024);
  const int X = (256 - 244) / 2;
  // A bar is 15 high. On the ninth line it would start at 170 - 15 = 155, and 185 is the first
  // pixel row below it on the tenth, so these checks fix both its line and its height.
  EXPECT_EQ(c.at(X + 5, 170), 0xFF3B73BDu);
  EXPECT_EQ(c.at(X + 5, 184), 0xFF3B73BDu);
  EXPECT_NE(c.at(X + 5, 185), 0xFF3B73BDu);
  EXPECT_NE(c.at(X + 5, 155), 0xFF3B73BDu);
  // A status of 47 characters (282 pixels) inside the panel's text column,
  // 8 in from its frame: nothing of the title colour between the frame and
  // the column under the footer rule.
  long_status(ui);
  vantra_runtime_ui_render_argb8888(ui, c.pixels(), 256, 224, 1024);
  int lit = 0;
  // The area is y 187 to 216 and x 7 to 248, within the frame. At 282 pixels the status is wider
  // than the text column of 244 - 16 = 228, so it has to be broken to stay between x 14 and 241.
  for (int y = 224 - 37; y < 224 - 7; ++y)
    for (int x = X + 1; x < X + 243; ++x) {
      if (c.at(x, y) != 0xFFB4E0FFu) continue;
      if (x >= X + 8 && x < X + 244 - 8)
        ++lit;
      else
        ADD_FAILURE() << "the status at " << x << ", " << y;
    }
  // The loop above would also pass if no status were drawn at all.
  EXPECT_GT(lit, 0) << "the status is drawn";
  // 448 high: s = 2, the panel 488 wide.
  Buffer d(600, 448, 2400);
  vantra_runtime_ui_render_argb8888(ui, d.pixels(), 600, 448, 2400);
  // (600 - 488) / 2 = 56. At s = 2 the frame is two pixels thick, columns 56 and 57, and column 58
  // is inside it.
  EXPECT_EQ(d.at(56, 200), 0xFFB4E0FFu);
  EXPECT_EQ(d.at(57, 200), 0xFFB4E0FFu);
  EXPECT_NE(d.at(58, 200), 0xFFB4E0FFu);
  vantra_runtime_ui_destroy(ui);
}

}  // namespace

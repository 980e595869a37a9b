// The save-state menu: the chord, navigation with wrap-around and timed
// repeat on injected times, keys, loading and saving slots with their
// messages, the input guard, the .thumb files as python reads them, the
// panel's pixels and the viewport.
#include "runtime/snes_savestate_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "play_machine.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snapshot.h"
#include "runtime/snes_osd.h"
#include "runtime/snes_overlay_draw.h"
#include "common/state_stream.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint16_t kB = 1, kSelect = 4, kUp = 16, kDown = 32, kA = 256, kX = 512, kR = 2048;

struct Menu : ::testing::Test {
  ardenfall_test::TempDir dir;
  std::string old_cwd;
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    snes_savestate_menu_reset_for_test();
    snes_savestate_menu_set_compose(nullptr);
    snes_osd_reset_for_test();
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd.c_str()), 0); }
  void open() {
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
    snes_savestate_menu_poll_nav(kSelect | kR, 0);
    snes_savestate_menu_poll_nav(0, 0);
  }
  // Presses and releases a button at time t.
  void press(uint16_t button, uint32_t t = 0) {
    snes_savestate_menu_poll_nav(button, t);
    snes_savestate_menu_poll_nav(0, t);
  }
};

TEST_F(Menu, ChordOpensOnceAndClosesAgain) {
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1) << "Select held, then R";
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 0);
  // Still held: navigation sees no new press; then the chord again closes.
  snes_savestate_menu_poll_nav(kSelect | kR, 0);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  snes_savestate_menu_poll_nav(kSelect, 0);
  snes_savestate_menu_poll_nav(kSelect | kR, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  // Both still held after closing: no reopening until the chord is made anew.
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kR), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
  press(kB);
  EXPECT_FALSE(snes_savestate_menu_is_open());
}

TEST_F(Menu, WrapAroundAndTimedRepeat) {
  open();
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  press(kUp);
  EXPECT_EQ(snes_savestate_menu_selected(), 12) << "Up from slot 0 wraps to the quick slot";
  press(kDown);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  // Down held from t = 1000: once now, again at 1350, then every 90 ms.
  struct Step {
    uint32_t t;
    int selected;
  } steps[] = {{1000, 1}, {1100, 1}, {1349, 1}, {1350, 2}, {1400, 2}, {1439, 2}, {1440, 3}, {1530, 4}, {1619, 4}};
  for (const Step& s : steps) {
    snes_savestate_menu_poll_nav(kDown, s.t);
    EXPECT_EQ(snes_savestate_menu_selected(), s.selected) << "at " << s.t;
  }
  // Released and pressed again: moves at once. Down wins over Up.
  snes_savestate_menu_poll_nav(0, 1700);
  snes_savestate_menu_poll_nav(kDown | kUp, 1701);
  EXPECT_EQ(snes_savestate_menu_selected(), 5);
  // The tick count wraps.
  snes_savestate_menu_poll_nav(0, 0);
  snes_savestate_menu_poll_nav(kUp, 0xFFFFFF00u);
  snes_savestate_menu_poll_nav(kUp, 0xFFFFFF00u + 350);
  EXPECT_EQ(snes_savestate_menu_selected(), 3);
}

TEST_F(Menu, KeysSelectSlots) {
  open();
  struct Case {
    int key, slot;
  } cases[] = {{'1', 0}, {'9', 8}, {'0', 9}, {'-', 10}, {'=', 11}, {'q', 12}, {'x', 12}, {'5', 4}};
  for (const Case& c : cases) {
    snes_savestate_menu_handle_key(c.key, false);
    EXPECT_EQ(snes_savestate_menu_selected(), c.slot) << char(c.key);
  }
  snes_savestate_menu_handle_key('2', true);
  EXPECT_EQ(snes_savestate_menu_selected(), 4) << "repeated key events are ignored";
  snes_savestate_menu_handle_key(27, false);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  snes_savestate_menu_handle_key('3', false);
  EXPECT_EQ(snes_savestate_menu_selected(), 4) << "a closed menu takes no keys";
}

TEST_F(Menu, InputGuardHoldsTheClosingButtons) {
  open();
  snes_savestate_menu_poll_nav(kB | kA, 0);  // B closes; A was pressed too
  ASSERT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kB | kA | kX), kX);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA), 0) << "A still held since";
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(0), 0);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA | kB), kA | kB) << "pressed again after release";
}

TEST_F(Menu, LoadingAnEmptySlotSaysSo) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  open();
  press(kDown);
  press(kDown);
  press(kA);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 03 IS EMPTY");
  const uint32_t* px;
  int w, h;
  ASSERT_EQ(snes_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 16 * 12 + 8) << "\"Slot 3 empty\"";
  snes_savestate_menu_handle_key('q', false);
  press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK SLOT IS EMPTY");
}

// A picture for the compose callback: 256x224 with a colour per 8x8 cell.
int compose(uint32_t* px, size_t capacity, int* w, int* h) {
  if (capacity < 256 * 224) return 0;
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) px[y * 256 + x] = 0x00000000u | uint32_t((x / 8) << 16 | (y / 8) << 8 | 0x40);
  *w = 256;
  *h = 224;
  return 1;
}

TEST_F(Menu, SavingWritesTheSlotAndItsThumbnailThenLoadingCloses) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  p.frames(5);
  snes_savestate_menu_set_compose(compose);
  open();
  press(kDown);  // slot 1, shown as SLOT 02
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 02");
  ASSERT_TRUE(ardenfall_test::file_exists(dir.file("saves/save1.sav")));
  // Python reads the thumbnail: magic, size, opaque pixels, the picture.
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import struct,sys\n"
       "b=open(sys.argv[1],'rb').read()\n"
       "m,w,h=struct.unpack('<4sII',b[:12])\n"
       "px=struct.unpack('<%dI'%(w*h),b[12:12+4*w*h])\n"
       "print(m.decode(),w,h,len(b),all(p>>24==255 for p in px))\n"
       "r,c=50,100\n"
       "print(px[r*128+c]==(0xFF000000|((c*256//128)//8)<<16|((r*224//112)//8)<<8|0x40))",
       dir.file("saves/save1.sav.thumb")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "STHB 128 112 57356 True\nTrue\n");
  EXPECT_FALSE(ardenfall_test::file_exists(dir.file("saves/save1.sav.thumb.tmp")));

  p.frames(5);
  press(kA);
  EXPECT_FALSE(snes_savestate_menu_is_open()) << "a successful load closes the menu";
  const uint32_t* px;
  int w, h;
  ASSERT_EQ(snes_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 16 * 13 + 8) << "\"Slot 2 loaded\"";

  // Saving the quick slot.
  open();
  snes_savestate_menu_handle_key('q', false);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK STATE SAVED");
  EXPECT_TRUE(ardenfall_test::file_exists(dir.file("saves/savequick.sav.thumb")));
}

// A slot the menu cannot write (a folder, a FIFO at its name) keeps what is
// there, and the message line says which slot failed and why.
TEST_F(Menu, ASaveThatCannotBeWrittenSaysWhy) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  p.frames(5);
  ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("saves/save1.sav").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("saves/savequick.sav").c_str(), 0644), 0);
  open();
  press(kDown);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 02");
  EXPECT_STREQ(snes_osd_message(), "Slot 2 save failed: it is a\nfolder");
  struct stat st{};
  ASSERT_EQ(lstat(dir.file("saves/save1.sav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  snes_savestate_menu_handle_key('q', false);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK SAVE FAILED");
  EXPECT_STREQ(snes_osd_message(), "Quick state save failed: it is\nnot a regular file");
  ASSERT_EQ(lstat(dir.file("saves/savequick.sav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The thumbnail python reads from a .thumb file: the pixel at (row, column).
uint32_t thumb_pixel(const std::string& path, int row, int column) {
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import struct,sys\n"
       "b=open(sys.argv[1],'rb').read()\n"
       "m,w,h=struct.unpack('<4sII',b[:12])\n"
       "print(struct.unpack_from('<I',b,12+4*(int(sys.argv[2])*w+int(sys.argv[3])))[0] if m==b'STHB' else 0)",
       path, std::to_string(row), std::to_string(column)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return uint32_t(std::stoul(r.out.empty() ? "0" : r.out));
}

// Without the compose hook a save's thumbnail is the last frame noted, as it
// was when noted (a hotkey save) or when the menu opened (a menu save), even
// when the frame's buffer was drawn over since.
TEST_F(Menu, TheNotedFrameIsTheThumbnailOfASave) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  p.frames(2);
  std::vector<uint32_t> frame(256 * 224);
  auto paint = [&](uint32_t blue) {
    for (int y = 0; y < 224; ++y)
      for (int x = 0; x < 256; ++x) frame[y * 256 + x] = uint32_t((x / 8) << 16 | (y / 8) << 8) | blue;
  };
  // The picture's pixel under thumbnail pixel (50, 100).
  auto want = [](uint32_t blue) { return 0xFF000000u | uint32_t((200 / 8) << 16 | (100 / 8) << 8) | blue; };
  RtlEnsureSaveDir();
  paint(0x21);
  snes_savestate_menu_note_frame(frame.data(), 256, 224);
  ASSERT_TRUE(RtlSaveSnapshot(dir.file("saves/save3.sav").c_str()));
  snes_savestate_menu_note_slot_saved(3);
  EXPECT_EQ(thumb_pixel(dir.file("saves/save3.sav.thumb"), 50, 100), want(0x21)) << "hotkey save";

  paint(0x42);
  snes_savestate_menu_note_frame(frame.data(), 256, 224);
  open();
  paint(0x63);  // drawn over while the menu is open
  press(kDown);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 02");
  EXPECT_EQ(thumb_pixel(dir.file("saves/save1.sav.thumb"), 50, 100), want(0x42)) << "menu save";
}

TEST_F(Menu, ThumbnailFilesThatAreNotOnesCountAsMissing) {
  std::vector<uint8_t> good(kSaveMenuThumbFileBytes + 7, 0x11);
  std::memcpy(good.data(), "STHB", 4);
  state_put_u32(&good[4], 128);
  state_put_u32(&good[8], 112);
  std::vector<uint32_t> px(128 * 112);
  EXPECT_TRUE(snes_savestate_thumb_parse(good.data(), good.size(), px.data()));
  EXPECT_EQ(px[0], 0xFF111111u);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {{"width 64", 4, 64}, {"height 113", 8, 113}, {"another magic", 0, 0x42485453u + 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    state_put_u32(&bad[c.at], c.value);
    EXPECT_FALSE(snes_savestate_thumb_parse(bad.data(), bad.size(), px.data())) << c.what;
  }
  EXPECT_FALSE(snes_savestate_thumb_parse(good.data(), kSaveMenuThumbFileBytes - 1, px.data()));

  // On the panel: slot 1 saved, its thumbnail 64 wide: the card shows SAVED.
  ASSERT_TRUE(RtlEnsureSaveDir());
  ASSERT_TRUE(ardenfall_test::write_text(dir.file("saves/save0.sav"), "x"));
  std::vector<uint8_t> narrow = good;
  state_put_u32(&narrow[4], 64);
  ASSERT_TRUE(ardenfall_test::write_file(dir.file("saves/save0.sav.thumb"), narrow.data(), narrow.size()));
  ASSERT_TRUE(ardenfall_test::write_file(dir.file("saves/save1.sav.thumb"), good.data(), good.size()));
  open();
  const uint32_t* panel;
  int w, h;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&panel, &w, &h), 1);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 448);
  auto at = [&](int x, int y) { return panel[y * 512 + x]; };
  EXPECT_EQ(at(109, 56), 0xFF242A35u) << "slot 1's box is empty";
  std::vector<uint32_t> word(512 * 448, 0);
  snes_ovl_draw_text(word.data(), 512, 448, 142, 98, "SAVED", 1, 1);
  for (int i = 0; i < 512 * 448; ++i)
    if (word[i]) {
      ASSERT_EQ(panel[i], 0xFF9AA3B2u) << "SAVED at " << i % 512 << "," << i / 512;
    }
  EXPECT_EQ(at(109, 112 + 56), 0xFF111111u) << "slot 2 shows its thumbnail";
}

// A slot and its thumbnail are names the program makes anew: a link at
// either is replaced by the saved file, and the file it named (outside the
// game folder) stays byte for byte, as python's hashlib reads it.
TEST_F(Menu, LinksAtASlotAndItsThumbnailAreReplaced) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  p.frames(2);
  ardenfall_test::TempDir above;
  const std::string outside = above.file("outside.txt");
  ASSERT_TRUE(ardenfall_test::write_text(outside, "the player's own file outside the game folder\n"));
  ASSERT_TRUE(RtlEnsureSaveDir());
  const std::string slot = dir.file("saves/save1.sav"), thumb = slot + ".thumb";
  for (const std::string& at : {slot, thumb}) ASSERT_EQ(symlink(outside.c_str(), at.c_str()), 0) << at;
  const std::vector<std::string> hash = {
      "python3", "-c", "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
      outside};
  const ardenfall_test::ChildResult before = ardenfall_test::run_child(hash);
  ASSERT_EQ(before.out.size(), 65u) << "python did not read the file outside: " << before.err;
  std::vector<uint32_t> frame(256 * 224, 0xFF336699u);
  snes_savestate_menu_note_frame(frame.data(), 256, 224);
  open();
  press(kDown);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 02");
  EXPECT_EQ(ardenfall_test::run_child(hash).out, before.out) << "the file outside the game folder changed";
  for (const std::string& at : {slot, thumb}) {
    struct stat st;
    ASSERT_EQ(lstat(at.c_str(), &st), 0) << at;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << at << " is still a link";
  }
}

// Thumbnails are read only from regular files: a FIFO or a folder in a
// thumbnail's place shows no picture and never stalls the menu (a child
// that an alarm ends, so a blocked read fails the case instead of hanging).
TEST_F(Menu, AThumbnailThatIsNoFileNeverStallsTheMenu) {
  ASSERT_TRUE(RtlEnsureSaveDir());
  ASSERT_EQ(mkfifo(dir.file("saves/save0.sav.thumb").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("saves/save1.sav.thumb").c_str(), 0755), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    open();
    const uint32_t* panel;
    int w, h;
    _exit(snes_savestate_menu_overlay_image(&panel, &w, &h) == 1 && panel[56 * 512 + 109] == 0xFF242A35u ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "the menu stalled on a thumbnail (signal " << WTERMSIG(status) << ")";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "slot 1 shows a picture";
}

TEST_F(Menu, PanelAtThePartsCoordinates) {
  open();
  snes_savestate_menu_handle_key('q', false);
  const uint32_t* panel;
  int w, h;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&panel, &w, &h), 1);
  auto at = [&](int x, int y) { return panel[y * 512 + x]; };
  struct Case {
    int x, y;
    uint32_t color;
    const char* what;
  } cases[] = {
      {0, 0, 0xFF171B25u, "header bar"},           {511, 39, 0xFF171B25u, "header bar's corner"},
      {0, 45, 0xFF0F1118u, "background"},          {20, 52, 0xFF303746u, "card 0 outline"},
      {21, 53, 0xFF191D27u, "card 0 fill"},        {20, 276, 0xFFFFD24Du, "selected card's outline"},
      {21, 277, 0xFF2B2830u, "selected card fill"}, {108, 279, 0xFF3A4352u, "thumbnail box outline"},
      {0, 388, 0xFF171B25u, "footer"},             {29, 398, 0xFF6BE06Bu, "A button's ring"},
      {125, 398, 0xFF5FA8FFu, "X button's ring"},  {221, 398, 0xFFFF6B6Bu, "B button's ring"},
      {29, 399, kSnesOvlButtonFace, "button face"},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.x, c.y), c.color) << c.what;
  // Texts where the Part puts them: each drawn pixel of the expected text.
  struct Text {
    int x, y;
    const char* text;
    uint32_t color;
    int scale;
  } texts[] = {
      {20, 12, "SAVE STATES", 0xFFFFD24Du, 2},
      {384, 16, "SELECT+R MENU", 0xFFB8BDC8u, 1},
      {20, 42, "11-13 / 13", 0xFF7F8796u, 1},
      {32, 224 + 66, "QUICK", 0xFFFFD24Du, 1},
      {32, 66, "SLOT 11", 0xFFE2E5EBu, 1},
      {242, 224 + 94, "NEW SLOT", 0xFFFFFFFFu, 1},
      {420, 224 + 136, "SELECT", 0xFFFFD24Du, 1},
      {44, 402, "LOAD", 0xFFE2E5EBu, 1},
      {316, 402, "UP DOWN SLOT", 0xFF7F8796u, 1},
      {20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", 0xFFB8BDC8u, 1},
  };
  for (const Text& t : texts) {
    std::vector<uint32_t> want(512 * 448, 0);
    snes_ovl_draw_text(want.data(), 512, 448, t.x, t.y, t.text, 1, t.scale);
    int drawn = 0;
    for (int i = 0; i < 512 * 448; ++i)
      if (want[i]) {
        ++drawn;
        ASSERT_EQ(panel[i], t.color) << t.text << " at " << i % 512 << "," << i / 512;
      }
    EXPECT_GT(drawn, 0) << t.text;
  }
}

TEST(MenuViewport, LargestCentredFourThree) {
  struct Case {
    int w, h, x, y, vw, vh;
  } cases[] = {{1920, 1080, 240, 0, 1440, 1080}, {800, 800, 0, 100, 800, 600}, {640, 480, 0, 0, 640, 480},
               {0, 480, 0, 0, 0, 0}, {100, -1, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    int x = -1, y = -1, w = -1, h = -1;
    snes_savestate_menu_viewport(c.w, c.h, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.x, c.y, c.vw, c.vh})) << c.w << "x" << c.h;
  }
  snes_savestate_menu_viewport(1920, 1080, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

namespace {

// The netplay layer's entry points: a peer that is not the host watches.
TEST_F(Menu, MirroredMenuShowsWhoControlsIt) {
  EXPECT_EQ(snes_savestate_menu_netplay_show(), 1);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  const uint32_t* panel;
  int w, h;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&panel, &w, &h), 1);
  std::vector<uint32_t> want(512 * 448, 0);
  snes_ovl_draw_text(want.data(), 512, 448, 20, 422, "NETPLAY: THE HOST CONTROLS THIS MENU", 1, 1);
  for (int i = 0; i < 512 * 448; ++i)
    if (want[i]) {
      ASSERT_EQ(panel[i], 0xFFB8BDC8u) << i % 512 << "," << i / 512;
    }
  snes_savestate_menu_netplay_cursor(12);
  EXPECT_EQ(snes_savestate_menu_selected(), 0) << "no quick slot under netplay";
  snes_savestate_menu_netplay_cursor(7);
  EXPECT_EQ(snes_savestate_menu_selected(), 7);
  snes_savestate_menu_netplay_status("SAVING SLOT %02d ON EVERY PEER", 7);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVING SLOT 08 ON EVERY PEER");
  snes_savestate_menu_netplay_hide();
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_netplay_write_slot(12), 0);
}

}  // namespace

// The runtime settings overlay in the ROM runner's window, on an X server of
// the test's own, driven by keys as a player would: window scale, volume,
// a save and a load through a state slot, the flash guard's item and a quit
// that asks first. Every picture the overlay draws is dumped with its state
// and drawn again by python's model of the software renderer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;
using json = nlohmann::json;

// The ROM's last colour, magenta, as the PPU draws it at full brightness.
constexpr const char* kSteadyColour = "FF00FF";

std::string run_ok(const std::vector<std::string>& argv) {
  ChildOptions o;
  o.headless = false;
  o.timeout_seconds = 60;
  ChildResult r = run_child(argv, o);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err << r.out;
  return r.out;
}

std::string text_of(const json& bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

size_t lines(const std::string& path) {
  const std::string t = read_text(path);
  size_t n = 0;
  for (char c : t) n += c == '\n';
  return n;
}

TEST(OverlayWindow, KeysDriveTheOverlayOverTheFrozenFrame) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  // The keys arrive as they are sent: the server repeats no key whose release
  // a busy machine delays (one Down more wraps the System page's selection
  // to "Resume game", and Quit's Return then resumes instead of asking).
  run_ok({"python3", "-c",
          "import ctypes\n"
          "x = ctypes.CDLL('libX11.so.6')\n"
          "x.XOpenDisplay.restype = ctypes.c_void_p\n"
          "d = ctypes.c_void_p(x.XOpenDisplay(None))\n"
          "assert d.value and x.XkbChangeEnabledControls(d, 0x100, 1, 0)\n"  // the core keyboard's RepeatKeys off
          "x.XSync(d, 0)\n"});
  TempDir dir;
  const std::string exe = dir.file("ardenfall_rom_runner");
  ASSERT_TRUE(copy_file(rom_runner_path(), exe, true));
  ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
  mkdir(dir.file("dumps").c_str(), 0755);
  // A window of scale 2 fits the test's screen, and scale 3 does too.
  mkdir(dir.file("Configs").c_str(), 0755);
  // The player's own file: comments, the words the game reads, no renderer
  // named (the program picks one at run time, which is not the player's).
  const std::string mine =
      "# my settings\n[Graphics]\nWindowScale = 2   # fits the screen\nDisplayAspect = CRT   # round tube\n"
      "[Sound]\nEnableAudio = yes\n"
      "Volume = 20 # quiet\n";
  ASSERT_TRUE(write_text(dir.file("Configs/config.ini"), mine));
  ChildOptions o;
  o.cwd = dir.path();
  o.headless = false;
  o.timeout_seconds = 150;
  o.unset_env = {"WAYLAND_DISPLAY"};
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"SDL_AUDIODRIVER", "dummy"},
               {"ARDENFALL_TEST_DRIVER", "generic"},
               {"ARDENFALL_TEST_OFFER_RUNTIME_OVERLAY", "1"},
               {"ARDENFALL_TEST_FLASH_GUARD", "12"},
               {"ZOVOROROVU_OVERLAY_DUMP", dir.file("dumps/overlay.ppm")},
               {"ZOVOROROVU_STATE_TRACE", dir.file("trace.csv")}};
  BackgroundChild c({exe, test_rom("flash_backdrop.sfc")}, o, dir.path());
  std::string id;
  // The window, and the ROM past its flashes (magenta from frame 62, the
  // guard's hold long over by 150).
  ASSERT_TRUE(c.wait_for(
      [&] {
        ChildOptions q;
        q.headless = false;
        ChildResult s = run_child({"xdotool", "search", "--name", "Ardenfall"}, q);
        id = s.out.substr(0, s.out.find('\n'));
        return !id.empty() && lines(dir.file("trace.csv")) > 150;
      },
      90))
      << c.err();
  const std::string config_before = read_text(dir.file("Configs/config.ini"));
  ASSERT_FALSE(config_before.empty());
  run_ok({"xdotool", "windowfocus", "--sync", id});

  auto dumps = [&] { return list_files(dir.file("dumps"), ".json"); };
  // The last dump, once it is whole.
  auto state = [&] {
    json st;
    c.wait_for(
        [&] {
          const std::vector<std::string> all = dumps();
          st = all.empty() ? json() : json::parse(read_text(dir.file("dumps/" + all.back())), nullptr, false);
          return st.is_object();
        },
        10);
    return st;
  };
  auto rows = [&](const json& st) {
    std::vector<std::string> out;
    for (const json& r : st["rows"]) out.push_back(text_of(r["label"]) + "=" + text_of(r["value"]));
    return out;
  };
  // The first picture of the overlay from dump `next` on that shows what is
  // wanted (a busy machine may read them late).
  auto until = [&](size_t next, const std::function<bool(const json&)>& shown, const std::string& what) {
    json st;
    EXPECT_TRUE(c.wait_for(
        [&] {
          const std::vector<std::string> all = dumps();
          for (; next < all.size(); ++next) {
            st = json::parse(read_text(dir.file("dumps/" + all[next])), nullptr, false);
            if (!st.is_object()) return false;  // still being written: read again
            if (shown(st)) return true;
          }
          return false;
        },
        20))
        << what << "\n" << st.dump() << "\n" << c.err();
    return st;
  };
  // A key, then the picture that shows what it did.
  auto press = [&](const std::string& k, const std::function<bool(const json&)>& shown, const char* what) {
    const size_t before = dumps().size();
    run_ok({"xdotool", "key", "--window", id, k});
    return until(before, shown, k + ": " + what);
  };
  auto selected = [](size_t row) {
    return [row](const json& st) { return st["selected"].get<size_t>() == row; };
  };
  auto status = [](const std::string& text) {
    return [text](const json& st) { return text_of(st["status"]) == text; };
  };
  auto row = [&rows](size_t index, const std::string& text) {
    return [&rows, index, text](const json& st) { return rows(st).size() > index && rows(st)[index] == text; };
  };
  auto listing = [](const json& st) { return st["open"].get<bool>() && !st["in_section"].get<bool>(); };
  auto page = [&rows](const std::string& first) {
    return [&rows, first](const json& st) { return st["in_section"].get<bool>() && !rows(st).empty() && rows(st)[0] == first; };
  };

  // Ctrl+O opens it on the section list.
  json st = press("ctrl+o", listing, "the section list");
  EXPECT_EQ(rows(st), (std::vector<std::string>{"Display=", "Graphics=", "Audio=", "System="}));
  const size_t frozen_at = lines(dir.file("trace.csv"));

  // Display: the window one step bigger, then back.
  st = press("Return", page("Fullscreen=Windowed"), "the Display page");
  EXPECT_EQ(rows(st), (std::vector<std::string>{"Fullscreen=Windowed", "Window scale=2", "Advanced="}));
  press("Down", selected(1), "Window scale");
  const WindowGeometry small = window_geometry(id);
  press("Right", row(1, "Window scale=3"), "scale 3");
  EXPECT_EQ(text_of(state()["status"]), "Saved");
  WindowGeometry big;
  EXPECT_TRUE(c.wait_for([&] { return (big = window_geometry(id)).w > small.w; }, 20)) << "the window grew";
  EXPECT_EQ(big.w * 2, small.w * 3) << "by half";
  EXPECT_EQ(big.h * 2, small.h * 3);
  press("Left", row(1, "Window scale=2"), "scale 2");
  EXPECT_TRUE(c.wait_for([&] { return window_geometry(id).w == small.w; }, 20)) << "and shrank back";
  // Display > Advanced holds the flash guard at its limit.
  press("Down", selected(2), "Advanced");
  st = press("Return", page("Flash guard=12"), "Display > Advanced");
  EXPECT_EQ(text_of(st["page_title"]), "Display > Advanced");
  EXPECT_EQ(rows(st).size(), 1u);
  press("BackSpace", [&](const json& j) { return selected(2)(j) && text_of(j["page_title"]).empty(); },
        "back on the Advanced row");
  press("BackSpace", listing, "the section list");

  // Audio: the volume up twice.
  press("Down", selected(1), "Graphics");
  press("Down", selected(2), "Audio");
  st = press("Return", page("Audio=On"), "the Audio page");
  ASSERT_EQ(rows(st).size(), 2u);
  ASSERT_EQ(rows(st)[1].substr(0, 7), "Volume=");
  const int volume = std::stoi(rows(st)[1].substr(7));
  press("Down", selected(1), "Volume");
  press("Right", row(1, "Volume=" + std::to_string(volume + 5)), "volume + 5");
  st = press("Right", row(1, "Volume=" + std::to_string(volume + 10)), "volume + 10");
  EXPECT_EQ(text_of(st["status"]), "Saved");
  press("BackSpace", listing, "the section list");

  // System: slot 3, save; the frozen game has not moved.
  press("Down", selected(3), "System");
  st = press("Return", page("Resume game=>"), "the System page");
  EXPECT_EQ(rows(st), (std::vector<std::string>{"Resume game=>", "State slot=1", "Save state=>", "Load state=>",
                                                 "Reset game=>", "Quit game=>"}));
  press("Down", selected(1), "State slot");
  press("Right", row(1, "State slot=2"), "slot 2");
  press("Right", row(1, "State slot=3"), "slot 3");
  press("Down", selected(2), "Save state");
  const size_t saved_at = dumps().size();
  press("Return", status("Done"), "saved");
  // The status line lasts while it is drawn: let it run out before closing.
  until(saved_at, status(""), "the status line gone");
  EXPECT_TRUE(file_exists(dir.file("saves/save2.sav")));
  EXPECT_TRUE(file_exists(dir.file("saves/save2.sav.thumb")));
  EXPECT_EQ(lines(dir.file("trace.csv")), frozen_at) << "the guest stayed frozen";

  // Escape: the game runs on; the trace grows.
  run_ok({"xdotool", "key", "--window", id, "Escape"});
  ASSERT_TRUE(c.wait_for([&] { return lines(dir.file("trace.csv")) > frozen_at + 30; }, 30));
  // Again, on System (the section stays), Load state: the next frame is the
  // one after the save again.
  press("ctrl+o", [&](const json& j) { return listing(j) && selected(3)(j); }, "System stays highlighted");
  press("Return", page("Resume game=>"), "the System page");
  press("Down", selected(1), "State slot");
  press("Down", selected(2), "Save state");
  press("Down", selected(3), "Load state");
  press("Return", status("Done"), "loaded");
  const size_t loaded_at = lines(dir.file("trace.csv"));
  run_ok({"xdotool", "key", "--window", id, "Escape"});
  ASSERT_TRUE(c.wait_for([&] { return lines(dir.file("trace.csv")) > loaded_at + 100; }, 30));
  // Quit: the first press asks, the second ends the program with 0.
  press("ctrl+o", listing, "the section list");
  press("Return", page("Resume game=>"), "the System page");
  for (size_t i = 1; i <= 5; ++i) press("Down", selected(i), "down the System page");
  EXPECT_EQ(rows(state())[5], "Quit game=>");
  // The first press asks; the second, once the question is on screen (it
  // stays for 180 drawn frames), ends the program with 0.
  press("Return", status("Press again to quit"), "the first press asked");
  {
    // (The window may be gone before the key's release is sent.)
    ChildOptions q;
    q.headless = false;
    run_child({"xdotool", "key", "--window", id, "Return"}, q);
  }
  ChildResult end = c.finish(30);
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_code, 0) << end.err;

  // The load put the work RAM and the registers back as they were after the
  // frame before the save: from there the trace repeats itself, frame by
  // frame (the ROM's counter makes every other frame unique).
  {
    std::vector<std::string> bodies;
    const std::string t = read_text(dir.file("trace.csv"));
    for (size_t at = 0, nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1)
      bodies.push_back(t.substr(t.find(',', at), nl - t.find(',', at)));
    std::map<std::string, size_t> first;
    size_t repeat = 0, original = 0;
    for (size_t i = 0; i < bodies.size() && !repeat; ++i) {
      auto [it, fresh] = first.emplace(bodies[i], i);
      if (!fresh) repeat = i, original = it->second;
    }
    ASSERT_GT(repeat, 0u) << "no frame repeats an earlier one: the load restored nothing";
    EXPECT_GT(repeat - original, 30u) << "the game ran on between the save and the load";
    for (size_t k = 1; k < 3 && repeat + k < bodies.size(); ++k)
      EXPECT_EQ(bodies[repeat + k], bodies[original + k]) << "frame " << k << " after the load";
  }

  // Only the volume changed in config.ini.
  ASSERT_TRUE(write_text(dir.file("before.ini"), config_before));
  const std::string changed = run_ok(
      {"python3", "-c",
       "import configparser, sys\n"
       "def read(p):\n"
       "    c = configparser.ConfigParser(strict=False, interpolation=None, inline_comment_prefixes=('#',))\n"
       "    c.optionxform = str\n"
       "    c.read(p)\n"
       "    return {(s, k): v for s in c.sections() for k, v in c[s].items()}\n"
       "a, b = read(sys.argv[1]), read(sys.argv[2])\n"
       "for key in sorted(set(a) | set(b)):\n"
       "    if a.get(key) != b.get(key):\n"
       "        print('%s.%s: %s -> %s' % (key[0], key[1], a.get(key), b.get(key)))\n",
       dir.file("before.ini"), dir.file("Configs/config.ini")});
  EXPECT_EQ(changed, "Sound.Volume: " + std::to_string(volume) + " -> " + std::to_string(volume + 10) + "\n");
  // And byte for byte: the one value, nothing else, nothing added.
  ASSERT_EQ(volume, 20);
  std::string want = mine;
  want.replace(want.find("Volume = 20"), 11, "Volume = 30");
  EXPECT_EQ(read_text(dir.file("Configs/config.ini")), want);

  // Every dumped picture is python's model of the renderer over the frame.
  ASSERT_GE(dumps().size(), 30u);
  ChildResult model = run_child(
      {"python3", source_dir() + "/tests/overlay/overlay_model.py", "check-dumps", dir.file("dumps"), kSteadyColour});
  EXPECT_EQ(model.exit_code, 0) << model.out << model.err;
}

}  // namespace

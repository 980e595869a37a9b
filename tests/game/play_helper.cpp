// Runs a ROM under the game's record for the snapshot tests, in a process of
// its own:
//   play_helper save <rom> <slot> <frames before> <frames after> <state out>
//   play_helper load <rom> <slot> <frames after> <state out>
// "save" runs, saves the slot, runs on and writes what it reached; "load"
// starts the ROM, loads the slot, runs on and writes what it reached.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "play_machine.h"
#include "runtime/snapshot.h"

namespace {

int write_state(play::Player& p, const char* path) {
  play::State s = p.take();
  std::vector<uint8_t> out = s.bytes;
  play::append(&out, s.samples.data(), s.samples.size() * sizeof(int16_t));
  return ardenfall_test::write_file(path, out.data(), out.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool save = argc == 7 && std::strcmp(argv[1], "save") == 0;
  bool load = argc == 6 && std::strcmp(argv[1], "load") == 0;
  if (!save && !load) {
    std::fprintf(stderr, "usage: play_helper save|load ...\n");
    return 2;
  }
  play::Player p;
  if (!p.load(argv[2])) {
    std::fprintf(stderr, "cannot start %s\n", argv[2]);
    return 1;
  }
  if (save) {
    p.frames(std::atoi(argv[4]));
    if (!RtlSaveSnapshot(argv[3])) {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
    p.take();
    p.frames(std::atoi(argv[5]));
    return write_state(p, argv[6]);
  }
  if (!RtlLoadSnapshot(argv[3])) {
    std::fprintf(stderr, "load failed\n");
    return 1;
  }
  p.take();
  p.frames(std::atoi(argv[4]));
  return write_state(p, argv[5]);
}

// The replay writer: python recomputes every "H" line's FNV-1a hashes from
// the frame parts and every "S" line's offset, size and hash from the ".sav"
// bytes; the configuration and mod files are byte-identical copies; and the
// limits, refusals and sticky errors. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "runtime/replay_writer.h"
#include "tests/support/test_support.h"

namespace {

using json = nlohmann::json;
using ardenfall_test::TempDir;

// Drives the replay writer through its C calls and then inspects the files it leaves. A call that
// returns 1 has only queued its command; a thread carries it out later, so a disk failure can
// first show in what SnesReplayWriterDestroy returns. The tests therefore destroy the writer
// before they read its files. The first error sticks and refuses the commands after it, which is
// why the tests compare these exact texts and start from a new writer.
constexpr const char* kFull = "replay disk writer fell behind; bounded queue full";
constexpr const char* kInvalid = "invalid or oversized replay write";
constexpr const char* kFileFailed = "replay file write failed";

// Two lowercase digits per byte, high half first, as Python's bytes.fromhex reads them; no bytes
// give an empty string.
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Python's check of a replay: the lines after the header, the hashes of
// "H" lines against the parts given (hex, in order), the "S" lines against
// the ".sav" file. Prints what it found.
const char* const kCheck = R"(
import json, sys
def fnv(b):
    h = 0x811c9dc5
    for x in b:
        h = ((h ^ x) * 16777619) & 0xffffffff
    return h
replay, header, parts_file = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(replay, 'rb').read().decode('utf-8')
assert text.startswith(header), 'header'
lines = text[len(header):].split('\n')
assert lines[-1] == ''
frames = json.load(open(parts_file))
sav = open(replay + '.sav', 'rb').read()
h_seen = s_seen = 0
offset = 0
free = []
for line in lines[:-1]:
    w = line.split(' ')
    if w[0] == 'H':
        frame, parts = frames[h_seen]
        assert int(w[1]) == frame, line
        assert [int(x, 16) for x in w[2:]] == [fnv(bytes.fromhex(p)) for p in parts], line
        assert all(len(x) == 8 for x in w[2:]), line
        h_seen += 1
    elif w[0] == 'S':
        at, size, digest = int(w[1]), int(w[2]), int(w[3], 16)
        assert at == offset, line
        assert digest == fnv(sav[at:at + size]), line
        offset += size
        s_seen += 1
    else:
        free.append(line)
assert offset == len(sav), 'the snapshots fill the file'
print(json.dumps({'h': h_seen, 's': s_seen, 'free': free}))
)";

// Destroy ends the writer's life and hands back its final error, null when all went well, so w
// must not be used after this.
void wait_for_destroy_result(SnesReplayWriter* w, const char* want) {
  const char* got = SnesReplayWriterDestroy(w);
  if (!want)
    EXPECT_EQ(got, nullptr) << got;
  else
    EXPECT_STREQ(got, want);
}

// The expected hashes come from a second implementation in Python, so a mistake in the writer's
// own hashing cannot confirm itself.
TEST(ReplayWriter, PythonRecomputesEveryHashAndTheCopiesAreIdentical) {
  TempDir dir;
  std::string replay = dir.file("play.rpl");
  std::vector<uint8_t> config = ardenfall_test::random_bytes(20000, 1);  // more than two copy chunks
  std::vector<uint8_t> mods = ardenfall_test::random_bytes(300, 2);
  ASSERT_TRUE(ardenfall_test::write_file(dir.file("config.ini"), config.data(), config.size()));
  ASSERT_TRUE(ardenfall_test::write_file(dir.file("state.toml"), mods.data(), mods.size()));
  const std::string header = "# replay of the fixture\n";

  SnesReplayWriter* w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(SnesReplayWriterBegin(w, replay.c_str(), header.c_str(), dir.file("config.ini").c_str(),
                                  dir.file("state.toml").c_str(), "pack-a 1.0\npack-b 2.1\n"),
            1);
  json frames = json::array();
  // Snapshots follow frames 0, 13, 26 and 39 and take sizes 100, 250, 70000 and 100 again, so
  // their offsets are 0, 100, 350 and 70350.
  const size_t snapshot_sizes[] = {100, 250, 70000};
  for (uint32_t f = 0; f < 40; f++) {
    std::vector<std::vector<uint8_t>> parts;
    // Lengths run from 0 to 96: frame 0 has 0, 11, 22 and 33 bytes, frame 1 has 37, 48, 59 and 70.
    // The seed f * 4 + p differs for each part, so swapped parts of equal length would still be
    // noticed.
    for (int p = 0; p < 4; p++) parts.push_back(ardenfall_test::random_bytes((f * 37 + p * 11) % 97, f * 4 + p));
    // FNV-1a over no bytes is its starting value, 811c9dc5, which the text search further down
    // expects four times for frame 3.
    if (f == 3) parts.assign(4, {});  // four empty parts
    // The parts are freed at the end of this pass while the writer's thread may still be busy, so
    // the test relies on the writer not needing them after the call returns.
    ASSERT_EQ(SnesReplayWriterFrame(w, f, parts[0].data(), parts[0].size(), parts[1].data(), parts[1].size(),
                                    parts[2].data(), parts[2].size(), parts[3].data(), parts[3].size()),
              1);
    frames.push_back({f, {hex(parts[0]), hex(parts[1]), hex(parts[2]), hex(parts[3])}});
    if (f % 13 == 0) {
      std::vector<uint8_t> snap = ardenfall_test::random_bytes(snapshot_sizes[f / 13 % 3], 100 + f);
      ASSERT_EQ(SnesReplayWriterSnapshot(w, snap.data(), snap.size()), 1);
    }
    // A free line between two frames must neither disturb the hashes nor move the snapshot
    // offsets.
    if (f == 20) {
      ASSERT_EQ(SnesReplayWriterLine(w, "input p1=0x0100\n"), 1);
    }
  }
  // Unlike a snapshot with a null pointer, this leaves no sticky error, so the End below still
  // succeeds.
  ASSERT_EQ(SnesReplayWriterLine(w, nullptr), 0);
  EXPECT_EQ(SnesReplayWriterError(w), nullptr) << "a null line is no error";
  ASSERT_EQ(SnesReplayWriterEnd(w), 1);
  wait_for_destroy_result(w, nullptr);

  ASSERT_TRUE(ardenfall_test::write_text(dir.file("parts.json"), frames.dump()));
  ardenfall_test::ChildResult r =
      ardenfall_test::run_child({"python3", "-c", kCheck, replay, header, dir.file("parts.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json found = json::parse(r.out);
  EXPECT_EQ(found["h"], 40);
  EXPECT_EQ(found["s"], 4);
  EXPECT_EQ(found["free"], json({"input p1=0x0100"}));
  std::string text = ardenfall_test::read_text(replay);
  EXPECT_NE(text.find("\nH 3 811c9dc5 811c9dc5 811c9dc5 811c9dc5\n"), std::string::npos);
  // The leading newline ties the match to the start of a line; the header guarantees there is one.
  EXPECT_NE(text.find("\nS 0 100 "), std::string::npos);
  EXPECT_NE(text.find("\nS 100 250 "), std::string::npos);
  // The copies are named after the replay, not after their sources: state.toml becomes
  // play.rpl.mods.toml.
  EXPECT_EQ(ardenfall_test::read_file(replay + ".config.ini"), config);
  EXPECT_EQ(ardenfall_test::read_file(replay + ".mods.toml"), mods);
  EXPECT_EQ(ardenfall_test::read_text(replay + ".mods.txt"), "pack-a 1.0\npack-b 2.1\n");
}

TEST(ReplayWriter, PathLimitsMissingSourcesAndRemove) {
  TempDir dir;
  // A replay path of exactly 1,279 characters, in folders of legal names.
  std::string path = dir.path();
  // Folder names of 200 characters stay within the usual limit of 255 for one name. From a
  // 20-character temporary folder, six levels of 201 characters reach 1226, and the file name then
  // takes 52.
  while (path.size() < 1279 - 200) {
    path += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  path += "/" + std::string(1279 - path.size() - 1, 'r');
  ASSERT_EQ(path.size(), 1279u);
  SnesReplayWriter* w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  // The config source does not exist and the mod file is an empty path; neither makes the begin
  // fail.
  ASSERT_EQ(SnesReplayWriterBegin(w, path.c_str(), "h\n", dir.file("absent.ini").c_str(), "", ""), 1);
  ASSERT_EQ(SnesReplayWriterEnd(w), 1);
  ASSERT_TRUE(ardenfall_test::write_text(dir.file("old.rpl"), "x"));
  ASSERT_EQ(SnesReplayWriterRemove(w, dir.file("old.rpl").c_str()), 1);
  // Removing a file that is not there counts as done and leaves no error.
  ASSERT_EQ(SnesReplayWriterRemove(w, dir.file("never.rpl").c_str()), 1);
  std::string longer = path + "x";
  // One character more, 1,280, is past the limit and sets the sticky error.
  EXPECT_EQ(SnesReplayWriterBegin(w, longer.c_str(), "h\n", "", "", ""), 0);
  EXPECT_STREQ(SnesReplayWriterError(w), kInvalid);
  EXPECT_EQ(SnesReplayWriterEnd(w), 0) << "everything is refused after an error";
  wait_for_destroy_result(w, kInvalid);
  // The refusal does not harm the earlier replay, which holds its header and nothing else.
  EXPECT_EQ(ardenfall_test::read_text(path), "h\n");
  EXPECT_TRUE(ardenfall_test::file_exists(path + ".sav"));
  EXPECT_TRUE(ardenfall_test::file_exists(path + ".mods.txt"));
  EXPECT_FALSE(ardenfall_test::file_exists(path + ".config.ini")) << "no source, no copy";
  EXPECT_FALSE(ardenfall_test::file_exists(dir.file("old.rpl")));
}

TEST(ReplayWriter, InvalidCommandsAreRefused) {
  struct Case {
    const char* what;
    int (*post)(SnesReplayWriter*);
  };
  const Case cases[] = {
      {"snapshot without bytes", [](SnesReplayWriter* w) { return SnesReplayWriterSnapshot(w, nullptr, 5); }},
      {"frame part without bytes",
       [](SnesReplayWriter* w) {
         return SnesReplayWriterFrame(w, 1, nullptr, 0, nullptr, 3, nullptr, 0, nullptr, 0);
       }},
      {"oversized snapshot",
       [](SnesReplayWriter* w) {
         static uint8_t b[1];
         // The buffer holds one byte, so the size of 16777188 must be refused before any byte is
         // read.
         return SnesReplayWriterSnapshot(w, b, 16777215 - 27);
       }},
      {"header of 512", [](SnesReplayWriter* w) {
         return SnesReplayWriterBegin(w, "/tmp/x", std::string(512, 'h').c_str(), "", "", "");
       }},
      {"null config", [](SnesReplayWriter* w) { return SnesReplayWriterBegin(w, "/tmp/x", "", nullptr, "", ""); }},
      {"remove of 1,400", [](SnesReplayWriter* w) {
         return SnesReplayWriterRemove(w, std::string(1400, 'p').c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new writer per case, since the first sticky error would refuse the later cases for the
    // wrong reason.
    SnesReplayWriter* w = SnesReplayWriterCreate();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(c.post(w), 0);
    EXPECT_STREQ(SnesReplayWriterError(w), kInvalid);
    wait_for_destroy_result(w, kInvalid);
  }
  EXPECT_EQ(SnesReplayWriterSnapshot(nullptr, "a", 1), 0);
  EXPECT_EQ(SnesReplayWriterDestroy(nullptr), nullptr);
}

TEST(ReplayWriter, ALineBeforeAnyBeginFailsTheThread) {
  SnesReplayWriter* w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  // The line is accepted because posting does not look at the file; the thread then finds none
  // open, and Destroy reports it.
  ASSERT_EQ(SnesReplayWriterLine(w, "too early\n"), 1);
  wait_for_destroy_result(w, kFileFailed);
}

TEST(ReplayWriter, AFullRingRefusesEveryLaterCommand) {
  TempDir dir;
  // The replay file is a FIFO: the thread waits in the begin until a reader
  // comes, and the snapshots pile up in the ring.
  std::string fifo = dir.file("r.rpl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SnesReplayWriter* w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(SnesReplayWriterBegin(w, fifo.c_str(), "h\n", "", "", ""), 1);
  // Each snapshot is 1,048,576 bytes, so sixteen would need the whole 16 MiB, part of which the
  // begin already takes.
  std::vector<uint8_t> snap = ardenfall_test::random_bytes(1 << 20, 7);
  int queued = 0;
  while (SnesReplayWriterSnapshot(w, snap.data(), snap.size())) queued++;
  EXPECT_EQ(queued, 15) << "16 MiB less the begin hold fifteen 1 MiB snapshots";
  EXPECT_STREQ(SnesReplayWriterError(w), kFull);
  std::string data;
  // Started only after the ring is full; an earlier reader would release the thread, which would
  // then drain the snapshots while they were being counted.
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
    close(fd);
  });
  // The reader may be making room by now, yet the line stays refused: the error decides, not the
  // free space.
  EXPECT_EQ(SnesReplayWriterLine(w, "late\n"), 0);
  EXPECT_EQ(SnesReplayWriterEnd(w), 0);
  // Before the join on purpose: the reader stops at end of file, and with the End refused it is
  // left to Destroy to let go of the FIFO. Joining first could wait forever.
  wait_for_destroy_result(w, kFull);
  reader.join();
  // Everything queued before the error was carried out.
  EXPECT_EQ(data.substr(0, 2), "h\n");
  // One newline from the header and one from each snapshot's "S" line make 16; the refused line
  // would add another.
  size_t lines = 0;
  for (char ch : data) lines += ch == '\n';
  EXPECT_EQ(lines, 1u + 15);
  EXPECT_EQ(ardenfall_test::read_file(fifo + ".sav").size(), 15u << 20);
}

}  // namespace

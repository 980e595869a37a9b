// New memory-card files: the image against a python model of the layout and
// the known digest, and the file never replacing anything or left half
// written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/memcard_format.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// The layout as python builds it: header, directory, broken-sector list,
// the header copied into frame 63, data blocks of 0xFF.
const char* kPythonModel = R"(
import hashlib, sys
def frame(body):
    f = bytearray(body) + bytes(127 - len(body))
    x = 0
    for b in f: x ^= b
    return bytes(f) + bytes([x])
head = frame(b'MC')
img = bytearray(head)
for i in range(15): img += frame(b'\xa0' + bytes(7) + b'\xff\xff')
for i in range(20): img += frame(b'\xff' * 4 + bytes(4) + b'\xff\xff')
img += bytes(27 * 128) + head + b'\xff' * (15 * 8192)
data = open(sys.argv[1], 'rb').read()
print(hashlib.sha256(img).hexdigest(), hashlib.sha256(data).hexdigest(), data == bytes(img),
      data[0:128] == data[0x1f80:0x2000], hex(data[0x7f]))
)";

TEST(NewMemoryCard, EqualsTheLayoutAndTheKnownDigest) {
  TempDir dir;
  const std::string path = dir.file("card.mcd");
  ASSERT_EQ(vantraui_memcard_format_file(path.c_str()), 0);
  ChildResult py = run_child({"python3", "-c", kPythonModel, path});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  const std::string known = "7706c7d43edaf8cb7618e574f03457105153e3bdc196db803a600ad96a8f58e8";
  EXPECT_EQ(py.out, known + " " + known + " True True 0xe\n");
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"card.mcd"}) << "a temporary file was left";
}

TEST(NewMemoryCard, NeverReplacesAndFailsCleanly) {
  TempDir dir;
  const std::string path = dir.file("card.mcd");
  ASSERT_TRUE(write_text(path, "the player's card"));
  ASSERT_EQ(symlink("elsewhere.mcd", dir.file("link.mcd").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder.mcd").c_str(), 0777), 0);
  for (const std::string& p : {path, dir.file("link.mcd"), dir.file("folder.mcd"), dir.file("no/such/card.mcd"),
                               std::string()}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(vantraui_memcard_format_file(p.c_str()), -1);
  }
  EXPECT_EQ(vantraui_memcard_format_file(nullptr), -1);
  EXPECT_EQ(read_text(path), "the player's card");
  EXPECT_FALSE(file_exists(dir.file("elsewhere.mcd"))) << "written through the link";
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"card.mcd"}) << "a temporary file was left";
}

// A write cut short by the file-size limit leaves no file at all.
TEST(NewMemoryCard, AShortWriteLeavesNothing) {
  TempDir dir;
  const std::string path = dir.file("short.mcd");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(vantraui_memcard_format_file(path.c_str()) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was reported as done";
  EXPECT_TRUE(list_files(dir.path()).empty());
}

}  // namespace

// Text scanners, whole-file reads, byte arrays, memory blocks and BPS patches.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/util.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// The scanner takes a writable, NUL-terminated buffer, so the text is copied into one first. Each
// line becomes a string of its own before that buffer goes away.
std::vector<std::string> Lines(std::string text) {
  std::vector<std::string> out;
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  char* cursor = buf.data();
  while (char* line = NextLineStripComments(&cursor)) out.push_back(line);
  return out;
}

TEST(Scanners, NextLineStripComments) {
  // Blank lines come back as empty strings rather than ending the scan. Null alone marks the end.
  EXPECT_EQ(Lines("a = 1 # x\r\n\nb=2"), (std::vector<std::string>{"a = 1", "", "b=2"}));
  // A newline at the very end yields one more empty line, while text without one, as above, does
  // not.
  EXPECT_EQ(Lines("# only a comment\n  \tkey = v\t \r\n"),
            (std::vector<std::string>{"", "key = v", ""}));
  char* null_cursor = nullptr;
  EXPECT_EQ(NextLineStripComments(&null_cursor), nullptr);
}

TEST(Scanners, SplitKeyValue) {
  char line[] = "Key \t= \t value";
  // The key is trimmed in place, so afterwards the line itself reads as the key and the result
  // points at the value.
  char* value = SplitKeyValue(line);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(line, "Key");
  EXPECT_STREQ(value, "value");
  char bare[] = "no equals here";
  EXPECT_EQ(SplitKeyValue(bare), nullptr);
  EXPECT_STREQ(bare, "no equals here");
  char empty_value[] = "K=";
  value = SplitKeyValue(empty_value);
  // An empty value is an empty string. Null is kept for a line without an equals sign, which stays
  // unmodified.
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(empty_value, "K");
  EXPECT_STREQ(value, "");
}

TEST(Scanners, NextDelim) {
  char list[] = "F1,     F2";
  char* cursor = list;
  EXPECT_STREQ(NextDelim(&cursor, ','), "F1");
  EXPECT_STREQ(NextDelim(&cursor, ','), "F2");
  // Taking the last token sets the cursor to null, and a null cursor gives null again, so a loop
  // can run until the result is null.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(NextDelim(&cursor, ','), nullptr);
  char size[] = "800x600";
  cursor = size;
  EXPECT_STREQ(NextDelim(&cursor, 'x'), "800");
  EXPECT_STREQ(NextDelim(&cursor, 'x'), "600");
  // Trailing blanks of a token are kept.
  char spaced[] = " a ,b";
  cursor = spaced;
  EXPECT_STREQ(NextDelim(&cursor, ','), "a ");
}

TEST(Scanners, NextPossiblyQuotedString) {
  char text[] = "  \"two words\" third";
  char* cursor = text;
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "two words");
  // The cursor moves beyond the closing quote and the blanks after it, ready for the next call.
  EXPECT_STREQ(cursor, "third");
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "third");
  EXPECT_EQ(*cursor, 0);
  // At the end of the text this gives an empty string, not null as NextDelim does, so a caller
  // must look at *cursor to know it is done.
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "");
  EXPECT_EQ(*cursor, 0);
  char open_quote[] = "\"runs to the end";
  cursor = open_quote;
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "runs to the end");
}

TEST(Scanners, CaseFoldingAndPrefixes) {
  EXPECT_TRUE(StringEqualsNoCase("KeyMap", "keymap"));
  EXPECT_FALSE(StringEqualsNoCase("KeyMap", "keymaps"));
  // These two characters differ by 0x20, just as 'A' and 'a' do. Folding by setting that bit
  // without a range check would make them equal.
  EXPECT_FALSE(StringEqualsNoCase("@", "`"));  // only A-Z fold
  const char* text = "Shift+F1";
  // A match returns the text after the prefix: "shift+" has six characters, so the result points
  // at "F1".
  EXPECT_EQ(StringStartsWithNoCase(text, "shift+"), text + 6);
  EXPECT_EQ(StringStartsWithNoCase(text, "ctrl+"), nullptr);
  EXPECT_EQ(StringStartsWithNoCase("Sh", "shift"), nullptr);
  // SkipPrefix returns the same kind of pointer but compares case exactly.
  EXPECT_EQ(SkipPrefix(text, "Shift"), text + 5);
  EXPECT_EQ(SkipPrefix(text, "shift"), nullptr);
}

TEST(Scanners, ParseBool) {
  struct Case {
    const char* text;
    int known;
    bool value;
  };
  const Case cases[] = {{"ON", 1, true},   {"Off", 1, false}, {"YES", 1, true},  {"True", 1, true},
                        {"no", 1, false},  {"1", 1, true},    {"0", 1, false},   {"false", 1, false},
                        {"2", 0, false},   {"10", 0, false},  {"y", 0, false},   {"", 0, false},
                        {"truex", 0, false}, {" on", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from true shows both that a known "off" word writes false and that unknown text
    // writes nothing.
    bool out = true;
    EXPECT_EQ(ParseBool(c.text, &out), c.known);
    EXPECT_EQ(out, c.known ? c.value : true);  // unknown text leaves it alone
    // Without an output the return value is the setting itself, so unknown text and a known false
    // both give 0. Callers that must tell them apart have to pass an output.
    EXPECT_EQ(ParseBool(c.text, nullptr), c.known && c.value ? 1 : 0);
  }
}

TEST(Paths, ReplaceFilenameWithNewPath) {
  struct Case {
    const char* path;
    const char* name;
    const char* want;
  };
  // Both slash kinds end the folder part, which is kept as written. A path with no slash becomes
  // the bare name, and one ending in a slash gains the name.
  const Case cases[] = {{"Configs/config.ini", "extra.ini", "Configs/extra.ini"},
                        {"a\\b\\c.ini", "d.ini", "a\\b\\d.ini"},
                        {"config.ini", "other.ini", "other.ini"},
                        {"/abs/dir/", "x", "/abs/dir/x"}};
  for (const Case& c : cases) {
    char* r = ReplaceFilenameWithNewPath(c.path, c.name);
    EXPECT_STREQ(r, c.want);
    // The result is a heap string that the caller frees.
    free(r);
  }
}

TEST(Strings, StrSetReplacesAndFrees) {
  // The field must start as null or a string StrSet may free, since each call replaces what it
  // held. Setting null clears it.
  char* field = nullptr;
  StrSet(&field, "first");
  EXPECT_STREQ(field, "first");
  StrSet(&field, "second");
  EXPECT_STREQ(field, "second");
  StrSet(&field, nullptr);
  EXPECT_EQ(field, nullptr);
}

TEST(Files, ReadWholeFile) {
  TempDir dir;
  // The explicit length, 5 + 1 + 6 = 12, keeps the NUL and the bytes after it, which a plain C
  // string would lose.
  const std::string text = std::string("line\n\0binary", 12);
  ASSERT_TRUE(write_file(dir.file("f"), text.data(), text.size()));
  size_t length = 0;
  uint8_t* data = ReadWholeFile(dir.file("f").c_str(), &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, text.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), text);
  // One zero byte follows the contents and is not counted in length, so text files can be scanned
  // as C strings.
  EXPECT_EQ(data[length], 0);
  free(data);
  ASSERT_TRUE(write_file(dir.file("empty"), "", 0));
  data = ReadWholeFile(dir.file("empty").c_str(), nullptr);
  // An empty file still gives a buffer holding just the terminator, so null means failure. The
  // length pointer may be null.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0);
  free(data);
  EXPECT_EQ(ReadWholeFile(dir.file("missing").c_str(), &length), nullptr);
  // A folder opens but is no file: refused rather than a fatal read error.
  EXPECT_EQ(ReadWholeFile(dir.path().c_str(), &length), nullptr);
  EXPECT_EQ(ReadWholeFile("/dev/null", &length), nullptr);
  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  EXPECT_EQ(ReadWholeFile(dir.file("fifo").c_str(), &length), nullptr);
  EXPECT_EQ(errno, kNotRegularFileErrno);
  EXPECT_STREQ(FileErrorText(errno), "not a regular file");
  EXPECT_EQ(ReadWholeFile(dir.path().c_str(), &length), nullptr);
  EXPECT_STREQ(FileErrorText(errno), "not a regular file");
  // The bound: a file of exactly the bound is read, one byte more is not.
  ASSERT_TRUE(write_file(dir.file("five"), "12345", 5));
  data = ReadWholeFile(dir.file("five").c_str(), &length, 5);
  ASSERT_NE(data, nullptr);
  free(data);
  // The preset 7 shows that a refusal writes 0 to length instead of leaving the old value.
  length = 7;
  EXPECT_EQ(ReadWholeFile(dir.file("five").c_str(), &length, 4), nullptr);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(length, 0u);
}

TEST(Files, IsRegularFile) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.file("rom.sfc"), "x", 1));
  ASSERT_EQ(mkdir(dir.file("folder.sfc").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo.sfc").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir.file("rom.sfc").c_str(), dir.file("link.sfc").c_str()), 0);
  EXPECT_TRUE(IsRegularFile(dir.file("rom.sfc").c_str()));
  // A link is judged by what it names, so a link to a regular file passes.
  EXPECT_TRUE(IsRegularFile(dir.file("link.sfc").c_str()));
  EXPECT_FALSE(IsRegularFile(dir.file("folder.sfc").c_str()));
  EXPECT_FALSE(IsRegularFile(dir.file("fifo.sfc").c_str()));
  EXPECT_FALSE(IsRegularFile(dir.file("missing.sfc").c_str()));
  EXPECT_FALSE(IsRegularFile("/dev/null"));
  EXPECT_FALSE(IsRegularFile(""));
  EXPECT_FALSE(IsRegularFile(nullptr));
}

TEST(Files, WriteFileAtomicReplacesWholeAndKeepsMode) {
  TempDir dir;
  const std::string path = dir.file("save.bin");
  ASSERT_TRUE(WriteFileAtomic(path.c_str(), "first", 5));
  // 0600 is narrower than the mode a new file usually gets, so the check below shows that the old
  // mode was carried over to the replacement.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string text = std::string("second\0data", 11);
  ASSERT_TRUE(WriteFileAtomic(path.c_str(), text.data(), text.size()));
  EXPECT_EQ(read_file(path), std::vector<uint8_t>(text.begin(), text.end()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  ASSERT_TRUE(WriteFileAtomic(path.c_str(), "", 0));
  EXPECT_TRUE(read_file(path).empty());
}

TEST(Files, WriteFileAtomicFailureKeepsOldFile) {
  TempDir dir;
  const std::string path = dir.file("keep.ini");
  ASSERT_TRUE(WriteFileAtomic(path.c_str(), "old", 3));
  // A folder under the old temporary's name is not in the way.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
  EXPECT_TRUE(WriteFileAtomic(path.c_str(), "new", 3));
  EXPECT_EQ(read_file(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
  // A folder in the file's place: the rename fails and the .tmp is removed.
  const std::string folder = dir.file("taken");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_FALSE(WriteFileAtomic(folder.c_str(), "x", 1));
  EXPECT_NE(access((folder + ".tmp").c_str(), F_OK), 0);
  // Missing parent folders are not created.
  EXPECT_FALSE(WriteFileAtomic(dir.file("no/such/folder/f").c_str(), "x", 1));
  EXPECT_FALSE(WriteFileAtomic(nullptr, "x", 1));
}

TEST(Files, WriteFileAtomicReplacesWhatALinkNamesAndHonoursTheUmask) {
  TempDir dir;
  const std::string real = dir.file("real.ini"), link = dir.file("link.ini");
  ASSERT_TRUE(write_file(real, "old", 3));
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(link.c_str(), "new", 3));
  struct stat st;
  // lstat looks at the link itself, to show that the write replaced the file behind it and not the
  // link. The stat below follows the link for the mode.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(real), "new");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A new file: 0666 less the umask.
  const mode_t old_mask = umask(027);
  const bool ok = WriteFileAtomic(dir.file("fresh").c_str(), "x", 1);
  umask(old_mask);
  ASSERT_TRUE(ok);
  ASSERT_EQ(stat(dir.file("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A FIFO in the file's place is not replaced.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  EXPECT_FALSE(WriteFileAtomic(dir.file("fifo").c_str(), "x", 1));
  ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A lock another open file holds is waited for no longer than its tries,
// then said as busy; a free one is taken at once, shared or exclusive.
TEST(Files, FlockRetryingTakesAFreeLockAndGivesUpOnAHeldOne) {
  TempDir dir;
  const std::string path = dir.file("lock");
  ASSERT_TRUE(write_text(path, ""));
  // An flock lock belongs to the open file, not to the process, so two separate opens conflict
  // here. A dup of the first descriptor would share its lock and prove nothing.
  const int holder = open(path.c_str(), O_RDWR | O_CLOEXEC), waiter = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_GE(waiter, 0);
  EXPECT_TRUE(FlockRetrying(holder, LOCK_SH, 1));
  EXPECT_TRUE(FlockRetrying(waiter, LOCK_SH, 1));
  // Clearing errno shows that EWOULDBLOCK came from this call.
  errno = 0;
  // The waiter asks to turn its shared lock into an exclusive one, which the holder's shared lock
  // prevents until it is released.
  EXPECT_FALSE(FlockRetrying(waiter, LOCK_EX, 20));
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_EQ(flock(holder, LOCK_UN), 0);
  EXPECT_TRUE(FlockRetrying(waiter, LOCK_EX, 20));
  close(holder);
  close(waiter);
}

// A file written under a new name appears there only with all its bytes,
// never over a file already there, and leaves no temporary: where the
// folder links unnamed files, and where it takes no hard link at all (FAT).
TEST(Files, WriteFileUnderNewNameTakesTheFirstFreeNameAndNothingElse) {
  // The first pass uses the ordinary route, the second the fallback for folders without hard
  // links. Both must give the same result.
  for (const bool without_links : {false, true}) {
    SCOPED_TRACE(without_links ? "no hard links" : "unnamed files");
    TempDir dir;
    const std::string taken = dir.file("kept-1.srm");
    ASSERT_TRUE(write_text(taken, "older"));
    struct Names {
      std::string folder;
      // Builds the candidate name for one attempt. Returning false ends the search, here with
      // EEXIST after the third name. A name too long for the buffer also gives false, because
      // snprintf returns the length it wanted.
      static bool at(void* context, int attempt, char* name, size_t size) {
        if (attempt > 3) {
          errno = EEXIST;
          return false;
        }
        return std::snprintf(name, size, "%s/kept-%d.srm", static_cast<Names*>(context)->folder.c_str(), attempt) <
               int(size);
      }
    } names{dir.path()};
    static const char kBytes[] = "save\0\x01\xff ram";
    // The size less one drops the literal's own terminator but keeps the NUL inside, so the write
    // is tested with binary data.
    const std::string bytes(kBytes, sizeof kBytes - 1);
    char name[512];
    // This switch outlives the call, so it is turned off again before the assertion that could
    // leave the test.
    WriteFileUnderNewNameWithoutHardLinksForTest(without_links);
    const bool written =
        WriteFileUnderNewName(dir.path().c_str(), Names::at, &names, bytes.data(), bytes.size(), name, sizeof name);
    WriteFileUnderNewNameWithoutHardLinksForTest(false);
    ASSERT_TRUE(written) << std::strerror(errno);
    // Attempt 1 names the file already there, so attempt 2 is the first free one.
    EXPECT_EQ(std::string(name), dir.file("kept-2.srm"));
    EXPECT_EQ(read_text(dir.file("kept-2.srm")), bytes);
    EXPECT_EQ(read_text(taken), "older");
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before comparing. The full list also
    // shows that no temporary is left behind.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"kept-1.srm", "kept-2.srm"}));
  }
}

TEST(ByteArrayTest, GrowthRule) {
  // A zeroed array is a valid empty one. Its capacity goes from 0 to 8 for the first byte, then to
  // 20 when 1 + 8 = 9 bytes no longer fit.
  ByteArray a = {};
  const uint8_t one = 7;
  ByteArray_AppendData(&a, &one, 1);
  EXPECT_EQ(a.size, 1u);
  EXPECT_EQ(a.capacity, 8u);
  const uint8_t more[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ByteArray_AppendData(&a, more, 8);
  EXPECT_EQ(a.size, 9u);
  EXPECT_EQ(a.capacity, 20u);
  EXPECT_EQ(a.data[0], 7);
  EXPECT_EQ(a.data[8], 8);
  ByteArray_Resize(&a, 100);  // larger than the growth step: exactly the size
  EXPECT_EQ(a.capacity, 100u);
  ByteArray_Resize(&a, 3);  // shrinking keeps the allocation
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(a.capacity, 100u);
  ByteArray_Destroy(&a);
  EXPECT_EQ(a.data, nullptr);
}

// ---- memory blocks -------------------------------------------------------

void Le16(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back(uint8_t(x));
  v->push_back(uint8_t(x >> 8));
}
void Le24(std::vector<uint8_t>* v, uint32_t x) {
  Le16(v, x);
  v->push_back(uint8_t(x >> 16));
}

std::string Element(const std::vector<uint8_t>& block, size_t index) {
  MemBlkElement e = FindIndexInMemblk(block.data(), block.size(), index);
  if (!e.data) return "<none>";
  return std::string(reinterpret_cast<const char*>(e.data), e.length);
}

TEST(Memblk, ElementsWithSixteenBitOffsets) {
  // Two offsets ("ab" ends at 2, "cde" at 5), three elements: "ab", "cde", "fg".
  std::vector<uint8_t> b;
  Le16(&b, 2);
  Le16(&b, 5);
  for (char c : std::string("abcdefg")) b.push_back(uint8_t(c));
  // The trailer word comes last: 0x8000 selects 16-bit offsets and the low bits count them.
  // Offsets are measured from the end of the table, so "cde" is bytes 2 to 5 of the data. The last
  // element has no offset of its own and runs up to the trailer, so n offsets describe n + 1
  // elements.
  Le16(&b, 0x8000 | 2);
  EXPECT_EQ(Element(b, 0), "ab");
  EXPECT_EQ(Element(b, 1), "cde");
  EXPECT_EQ(Element(b, 2), "fg");
  EXPECT_EQ(Element(b, 3), "<none>");
}

TEST(Memblk, ThirtyTwoBitOffsetsAndSingleElement) {
  std::vector<uint8_t> b;
  Le16(&b, 1);
  Le16(&b, 0);  // one 32-bit offset: 1
  b.push_back('x');
  b.push_back('y');
  // Without 0x8000 the single offset takes four bytes.
  Le16(&b, 1);
  EXPECT_EQ(Element(b, 0), "x");
  EXPECT_EQ(Element(b, 1), "y");
  std::vector<uint8_t> whole = {'h', 'i'};
  // With no offsets at all, everything before the trailer is element 0.
  Le16(&whole, 0);
  EXPECT_EQ(Element(whole, 0), "hi");
  EXPECT_EQ(Element(whole, 1), "<none>");
}

TEST(Memblk, IndexMap) {
  // Elements "ab", "c"; map 0->1, 1->0, 2->1; count word 1; trailer d=2.
  std::vector<uint8_t> b;
  Le16(&b, 2);
  b.push_back('a');
  b.push_back('b');
  b.push_back('c');
  b.push_back(1);
  b.push_back(0);
  b.push_back(1);
  Le16(&b, 1);
  // With 0x4000 set, the low bits give the last valid index, so 2 means three map bytes. The
  // offset count moves to the word before the trailer. Index 0 reads map byte 1 and so finds
  // element 1, "c".
  Le16(&b, 0x8000 | 0x4000 | 2);
  EXPECT_EQ(Element(b, 0), "c");
  EXPECT_EQ(Element(b, 1), "ab");
  EXPECT_EQ(Element(b, 2), "c");
  EXPECT_EQ(Element(b, 3), "<none>");
}

TEST(Memblk, DamagedBlocksFailInsideTheBlock) {
  std::vector<uint8_t> tiny = {0x00};
  // One byte cannot even hold the trailer word.
  EXPECT_EQ(Element(tiny, 0), "<none>");
  // 4,095 offsets claimed by a 2-byte block.
  std::vector<uint8_t> b;
  Le16(&b, 0x8FFF);
  EXPECT_EQ(Element(b, 0), "<none>");
  // Offsets that run backwards or past the data.
  std::vector<uint8_t> back;
  Le16(&back, 3);
  Le16(&back, 1);
  back.insert(back.end(), {'a', 'b', 'c'});
  Le16(&back, 0x8000 | 2);
  // Element 1 would start at 3 and end at 1, a negative length that must not wrap into a huge one.
  EXPECT_EQ(Element(back, 1), "<none>");
  std::vector<uint8_t> past;
  Le16(&past, 9);
  past.push_back('a');
  Le16(&past, 0x8000 | 1);
  EXPECT_EQ(Element(past, 0), "<none>");
  // An index map larger than the block.
  std::vector<uint8_t> map;
  Le16(&map, 0);
  Le16(&map, 0x4000 | 0xFFF);
  // Index 5 lies within the 4,096 map entries claimed, so the map's size has to be checked against
  // the four-byte block, not just the index against the map.
  EXPECT_EQ(Element(map, 5), "<none>");
}

TEST(Memblk, AddressMap) {
  // Keys 0x8000 -> offset 20, 0x9000 -> offset 30.
  std::vector<uint8_t> b;
  // The table is a 16-bit count, then the 24-bit keys, then their 24-bit offsets in the same
  // order: 2 + 6 + 6 = 14 bytes. The offsets count from the start of the block.
  Le16(&b, 2);
  Le24(&b, 0x8000);
  Le24(&b, 0x9000);
  Le24(&b, 20);
  Le24(&b, 30);
  while (b.size() < 40) b.push_back(uint8_t(b.size()));
  EXPECT_EQ(FindAddrInMemblk(b.data(), b.size(), 0x8000), b.data() + 20);
  // The lookup takes the last key at or below the address and adds the distance: 0x8003 is 3 past
  // 0x8000, so 20 + 3 = 23.
  EXPECT_EQ(FindAddrInMemblk(b.data(), b.size(), 0x8003), b.data() + 23);
  EXPECT_EQ(FindAddrInMemblk(b.data(), b.size(), 0x9000), b.data() + 30);
  EXPECT_EQ(FindAddrInMemblk(b.data(), b.size(), 0x9009), b.data() + 39);
  // 30 + 10 = 40 is the block's size, one past its last byte.
  EXPECT_EQ(FindAddrInMemblk(b.data(), b.size(), 0x900A), nullptr);  // past the block
  EXPECT_EQ(FindAddrInMemblk(b.data(), b.size(), 0x7FFF), nullptr);  // below the first key
  // Ten bytes end inside the offsets, so the lookup must fail before reading them.
  EXPECT_EQ(FindAddrInMemblk(b.data(), 10, 0x8000), nullptr);        // table cut short
}

// ---- BPS -----------------------------------------------------------------

// A copy of the bytes that ends right at an unreadable page, so any read past
// the end faults.
class Guarded {
 public:
  explicit Guarded(const std::vector<uint8_t>& bytes) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4,096-byte pages, 5,000 bytes take 8,192. Empty input takes
    // none, and its data pointer is then the start of the unreadable page.
    size_t body = (bytes.size() + page_ - 1) / page_ * page_;
    total_ = body + page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + body, page_, PROT_NONE);
    // The bytes are pushed against the end of the readable part, so their start may have any
    // alignment.
    data_ = base_ + body - bytes.size();
    if (!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  // The mapping belongs to this object, and pointers from data() end with it.
  ~Guarded() { munmap(base_, total_); }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_;
  uint8_t* data_;
  size_t page_, total_, size_;
};

// Gives repeatable noise: the same size and seed yield the same bytes on each run. The top byte is
// used because the low bits of such a generator repeat quickly.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return v;
}

// Writes a BPS number, seven bits at a time from the low end, with the high bit marking the last
// byte. The decrement gives each number a single encoding: 127 is FF, and 128 is 00 80, because
// the second byte already implies one more 128.
void Number(std::vector<uint8_t>* out, uint64_t n) {
  for (;;) {
    uint8_t x = n & 0x7F;
    n >>= 7;
    if (n == 0) {
      out->push_back(0x80 | x);
      return;
    }
    out->push_back(x);
    n--;
  }
}

void PutLe32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; i++) v->push_back(uint8_t(x >> (8 * i)));
}

// A patch body (magic, header and actions) sealed with the footer CRCs, so
// that only the applier's own bounds checks can refuse it.
std::vector<uint8_t> Seal(std::vector<uint8_t> body, const std::vector<uint8_t>& source,
                          uint32_t target_crc) {
  PutLe32(&body, crc32_compute(source.data(), source.size()));
  PutLe32(&body, target_crc);
  // The last CRC covers the two before it as well, so it has to be computed after they are
  // appended.
  PutLe32(&body, crc32_compute(body.data(), body.size()));
  return body;
}

// Writes the magic, the two sizes and an empty metadata length. The sizes are taken as given, so a
// test can claim ones that do not match its data.
std::vector<uint8_t> Header(size_t source_size, size_t target_size) {
  std::vector<uint8_t> b = {'B', 'P', 'S', '1'};
  Number(&b, source_size);
  Number(&b, target_size);
  Number(&b, 0);
  return b;
}

uint8_t* Apply(const std::vector<uint8_t>& source, const std::vector<uint8_t>& patch,
               size_t* out_size) {
  // Both inputs sit against unreadable pages, so a read past either end crashes the test instead
  // of passing unnoticed. They are unmapped on return, while the result is a separate buffer the
  // caller frees.
  Guarded s(source), p(patch);
  return ApplyBps(s.data(), s.size(), p.data(), p.size(), out_size);
}

// Runs the encoder on files in one temporary folder. Each Encode call overwrites the files of the
// call before, so a test reads its patch back at once.
class BpsTest : public ::testing::Test {
 protected:
  // Encodes source -> target with the python encoder; returns the modes used.
  std::string Encode(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
                     std::vector<uint8_t>* patch, const std::string& metadata = "") {
    write_file(dir_.file("src"), source.data(), source.size());
    write_file(dir_.file("tgt"), target.data(), target.size());
    ChildResult r = run_child({"python3", source_dir() + "/tests/host/data/bps_encode.py",
                               dir_.file("src"), dir_.file("tgt"), dir_.file("patch"), metadata});
    // A fatal assertion cannot be used here, because it returns nothing and this function returns
    // a string.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    *patch = read_file(dir_.file("patch"));
    std::string modes = r.out;
    while (!modes.empty() && modes.back() == '\n') modes.pop_back();
    return modes;
  }
  TempDir dir_;
};

// A target made from the source by every kind of edit: kept bytes, moved
// blocks, new bytes and a repeated pattern.
void MakePair(std::vector<uint8_t>* source, std::vector<uint8_t>* target) {
  *source = Pattern(700, 1);
  *target = *source;
  // Growing from 700 to 900 adds zeros, which the pattern loop below fills. The four edits touch
  // separate ranges, so their order does not matter.
  target->resize(900);
  for (int i = 0; i < 40; i++) (*target)[100 + i] = uint8_t(0xA0 + i);         // new bytes
  std::copy(source->begin() + 500, source->begin() + 560, target->begin() + 200);  // moved
  std::copy(source->begin() + 10, source->begin() + 50, target->begin() + 300);    // moved back
  // A run that repeats every three bytes invites copies from target bytes just written.
  for (int i = 0; i < 200; i++) (*target)[700 + i] = "ABC"[i % 3];              // pattern
}

TEST_F(BpsTest, AppliesEncodedPatches) {
  std::vector<uint8_t> source, target, patch;
  MakePair(&source, &target);
  // The modes show that the patch uses all four kinds of action, so applying it covers each of
  // them.
  EXPECT_EQ(Encode(source, target, &patch, "some metadata"), "0123");
  size_t size = 0;
  uint8_t* out = Apply(source, patch, &size);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(size, target.size());
  EXPECT_EQ(memcmp(out, target.data(), size), 0);
  free(out);

  // Shrinking to an empty target, and growing from an empty source.
  EXPECT_EQ(Encode(source, {}, &patch), "");  // no actions at all
  out = Apply(source, patch, &size);
  // An empty result is still a non-null buffer, since null means the patch was refused.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(size, 0u);
  free(out);
  Encode({}, target, &patch);
  out = Apply({}, patch, &size);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(size, target.size());
  EXPECT_EQ(memcmp(out, target.data(), size), 0);
  free(out);
}

TEST_F(BpsTest, RefusesDamagedPatches) {
  std::vector<uint8_t> source, target, patch;
  MakePair(&source, &target);
  Encode(source, target, &patch);
  size_t size = 0;

  // Every truncation of the patch.
  for (size_t n = 0; n < patch.size(); n++) {
    std::vector<uint8_t> cut(patch.begin(), patch.begin() + n);
    EXPECT_EQ(Apply(source, cut, &size), nullptr) << "truncated to " << n;
  }
  // Wrong source bytes, wrong source CRC, wrong patch CRC, wrong target CRC.
  std::vector<uint8_t> other = source;
  other[5] ^= 1;
  // The preset value reveals whether the applier wrote a size before refusing.
  size = 12345;
  EXPECT_EQ(Apply(other, patch, &size), nullptr);
  EXPECT_EQ(size, 12345u);  // refused before the header was read
  // The 12-byte footer holds the source, target and patch CRCs in that order, at 12, 8 and 4 bytes
  // from the end.
  for (size_t at : {patch.size() - 12, patch.size() - 4}) {
    std::vector<uint8_t> bad = patch;
    bad[at] ^= 0x40;
    EXPECT_EQ(Apply(source, bad, &size), nullptr) << "footer byte " << at;
  }
  std::vector<uint8_t> bad_target = patch;
  bad_target[patch.size() - 8] ^= 0x40;
  bad_target.resize(patch.size() - 4);
  // The patch CRC is computed anew over the altered bytes, so the wrong target CRC is the one
  // thing left to refuse.
  PutLe32(&bad_target, crc32_compute(bad_target.data(), bad_target.size()));
  EXPECT_EQ(Apply(source, bad_target, &size), nullptr);
  // Bad magic.
  std::vector<uint8_t> magic = patch;
  magic[3] = '2';
  magic.resize(patch.size() - 4);
  // As above, a fresh patch CRC leaves the magic as the reason for refusal.
  PutLe32(&magic, crc32_compute(magic.data(), magic.size()));
  EXPECT_EQ(Apply(source, magic, &size), nullptr);
}

TEST(Bps, RefusesSealedPatchesThatBreakBounds) {
  const std::vector<uint8_t> source = Pattern(32, 7);
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
  };
  auto with = [&](size_t source_size, size_t target_size, std::vector<uint8_t> actions) {
    std::vector<uint8_t> b = Header(source_size, target_size);
    b.insert(b.end(), actions.begin(), actions.end());
    return b;
  };
  // Packs the length less one above the two mode bits, so the length must be at least 1. Four
  // bytes in mode 0 give 3 << 2 = 12, written as 8C.
  auto action = [](uint64_t length, int mode) {
    std::vector<uint8_t> v;
    Number(&v, ((length - 1) << 2) | uint64_t(mode));
    return v;
  };
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  std::vector<uint8_t> rel_back, rel_far, rel_zero;
  // A relative offset keeps its sign in bit 0 and its distance above that: 3 means one back, and
  // 80 means 40 forward, beyond the 32 source bytes.
  Number(&rel_back, (1 << 1) | 1);  // one byte backwards
  Number(&rel_far, 40 << 1);        // forwards past the source
  Number(&rel_zero, 0);
  std::vector<uint8_t> overflow = Header(32, 4);
  for (int i = 0; i < 6; i++) overflow.push_back(0x7F);  // a number beyond 32 bits
  overflow.push_back(0x80);

  // Built by hand because Header writes a metadata length of 0. This one claims 1,000 bytes where
  // only the footer follows.
  std::vector<uint8_t> huge_meta = {'B', 'P', 'S', '1'};
  Number(&huge_meta, 32);
  Number(&huge_meta, 0);
  Number(&huge_meta, 1000);

  // Each body breaks one bound behind valid source and patch CRCs. In "target read past the
  // patch", ten literal bytes are claimed and three given, so the footer must not be read as data.
  // In "number runs into the footer", neither byte has the end bit, so decoding must stop at the
  // footer.
  const Case cases[] = {
      {"source size differs", with(31, 4, action(4, 0))},
      {"target above the limit", with(32, kBpsMaxTargetSize + 1, action(1, 0))},
      {"write past the target", with(32, 4, action(8, 0))},
      {"source read past the source", with(32, 40, action(40, 0))},
      {"target read past the patch", with(32, 10, cat({action(10, 1), {1, 2, 3}}))},
      {"source copy before the start", with(32, 4, cat({action(4, 2), rel_back}))},
      {"source copy past the end", with(32, 4, cat({action(4, 2), rel_far}))},
      {"target copy of unwritten bytes", with(32, 4, cat({action(4, 3), rel_zero}))},
      {"target copy before the start",
       with(32, 8, cat({action(4, 0), action(4, 3), rel_back}))},
      {"fewer bytes than the target", with(32, 8, action(4, 0))},
      {"number runs into the footer", with(32, 8, {0x00, 0x00})},
      {"number beyond 32 bits", overflow},
      {"metadata past the footer", huge_meta},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> patch = Seal(c.body, source, 0);
    size_t size = 0;
    uint8_t* out = Apply(source, patch, &size);
    EXPECT_EQ(out, nullptr) << c.name;
    // free accepts null, so the expected refusal needs no branch.
    free(out);
  }
  // The same frame with a valid action applies, so the cases above fail for
  // their own reason.
  std::vector<uint8_t> copy(source.begin(), source.begin() + 4);
  std::vector<uint8_t> good = Seal(with(32, 4, action(4, 0)), source, crc32_compute(copy.data(), 4));
  size_t size = 0;
  uint8_t* out = Apply(source, good, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(memcmp(out, source.data(), 4), 0);
  free(out);
  // An oversized target still reports its size.
  std::vector<uint8_t> big = Seal(with(32, kBpsMaxTargetSize + 1, action(1, 0)), source, 0);
  EXPECT_EQ(Apply(source, big, &size), nullptr);
  // Here the header was read before the refusal, so the caller learns the size that was too large.
  EXPECT_EQ(size, kBpsMaxTargetSize + 1);
}

TEST(Bps, OverlappingTargetCopyRepeatsAPattern) {
  const std::vector<uint8_t> source = {'x', 'y'};
  std::vector<uint8_t> body = Header(2, 8);
  Number(&body, ((2 - 1) << 2) | 0);  // "xy" from the source
  // The copy starts at offset 0 with two bytes written and needs six. It has to go forward byte by
  // byte, so that bytes 2 and 3 exist by the time they are read as sources for 4 and 5. A block
  // copy would read bytes not yet written.
  Number(&body, ((6 - 1) << 2) | 3);  // six bytes from target offset 0
  Number(&body, 0);
  const std::vector<uint8_t> want = {'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y'};
  std::vector<uint8_t> patch = Seal(body, source, crc32_compute(want.data(), want.size()));
  size_t size = 0;
  uint8_t* out = Apply(source, patch, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), want);
  free(out);
}

}  // namespace

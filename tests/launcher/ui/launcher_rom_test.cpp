// ROM selection and identity: our assembled test ROMs, as headerless .sfc and
// headered .smc copies, against digests python computes; the verdicts for
// wrong, unknown, archived, empty, unreadable and oversized files; disc sets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// One file's digests as python prints them. `sha256_raw` is the same SHA-256 as bytes, 32 for the
// 64 hex digits, because the game info takes raw bytes while the model shows text. All four
// members stay empty when python printed no line for the file.
struct PyDigests {
  std::string sha256, sha1, crc32;  // crc32 as %08X
  std::vector<uint8_t> sha256_raw;
};

// python's hashlib and zlib over each file from its byte `skip`, in one run:
// a python start is the dearest part of these cases.
std::vector<PyDigests> python_digests(const std::vector<std::pair<std::string, size_t>>& files) {
  // Arguments come in pairs, path then skip, and each pair prints one line with its three fields
  // in the order the read loop below takes them.
  const char* script =
      "import hashlib,sys,zlib\n"
      "a=sys.argv[1:]\n"
      "for i in range(0,len(a),2):\n"
      "  d=open(a[i],'rb').read()[int(a[i+1]):]\n"
      "  print(hashlib.sha256(d).hexdigest(), hashlib.sha1(d).hexdigest(), '%08X' % (zlib.crc32(d) & 0xffffffff))\n";
  std::vector<std::string> argv = {"python3", "-c", script};
  for (const auto& f : files) {
    argv.push_back(f.first);
    argv.push_back(std::to_string(f.second));
  }
  ChildResult r = run_child(argv);
  std::vector<PyDigests> all;
  std::istringstream in(r.out);
  // Output lines carry no file name, so position alone ties a result to its file. The first failed
  // read ends the loop, which keeps the earlier results in their places.
  for (size_t n = 0; n < files.size(); ++n) {
    PyDigests d;
    if (!(in >> d.sha256 >> d.sha1 >> d.crc32)) break;
    // Two hex digits make one byte, so "1f" becomes 31. Writing the bound as `i + 1 < size` also
    // copes with an empty string, where `size - 1` would wrap around.
    for (size_t i = 0; i + 1 < d.sha256.size(); i += 2) d.sha256_raw.push_back(uint8_t(std::stoi(d.sha256.substr(i, 2), nullptr, 16)));
    all.push_back(d);
  }
  all.resize(files.size());  // a missing line leaves empty digests, which the cases reject
  return all;
}

// Element 0 exists even when python fails, since the list form resizes its result to the number of
// files asked for.
PyDigests python_digests(const std::string& path, size_t skip) { return python_digests({{path, skip}})[0]; }

std::string report(const LauncherModel& m) {
  char text[4096];
  launcher_model_rom_report(&m, text, sizeof text);
  return text;
}

std::string headline(const LauncherModel& m) {
  char text[64];
  launcher_model_rom_headline(&m, text, sizeof text);
  return text;
}

// The SNES game the ROM cases launch. As built it names no digest and no revision; a case adds
// them through `expect` or `gi` before it makes a model. `gi.expected_sha256` points into this
// object's own `sha256`, so a copied Game would still point at the first one's bytes.
struct Game {
  VantraLauncherCGameInfo gi{};
  std::vector<uint8_t> sha256;
  Game() {
    gi.title = "Ardenfall";
    gi.system_name = "SUPER NINTENDO";
    gi.media_noun = "ROM";
    // The launcher ends its refusal sentences with this text, which the wrong-ROM and unknown-dump
    // cases look for.
    gi.rom_help = "Headered (.smc) and headerless (.sfc) copies both work.";
  }
  // Makes `d` the one accepted dump. `std::stoul` throws on an empty `crc32`, so digests python
  // did not deliver end the case here instead of leaving a game that checks nothing.
  void expect(const PyDigests& d) {
    sha256 = d.sha256_raw;
    // Taken after the assignment above, which may move the vector's storage.
    gi.expected_sha256 = sha256.data();
    gi.expected_sha256_count = 1;
    // "0000ABCD" becomes 43981. Zero is a possible CRC32 too, so the separate flag says that one
    // is set.
    gi.expected_crc32 = uint32_t(std::stoul(d.crc32, nullptr, 16));
    gi.has_expected_crc32 = 1;
  }
  // A fresh model for each call, so no verdict carries over from one file to the next. The ROM is
  // selected after init, through the call that hashes and judges it; a null `rom` skips that step.
  std::unique_ptr<LauncherModel> model(const char* rom = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    if (rom) launcher_model_set_rom(m.get(), rom);
    return m;
  }
};

// Full paths of the assembled ROMs, empty if there are none, so callers check the size before they
// index.
std::vector<std::string> fixture_roms() {
  std::vector<std::string> roms;
  for (const std::string& f : list_files(test_rom_dir(), ".sfc")) roms.push_back(test_rom_dir() + "/" + f);
  return roms;
}

// Python skips the 512 added bytes itself, which gives both copies one expected digest; the
// launcher must then show that digest for both.
TEST(RomIdentity, HeaderedAndHeaderlessCopiesVerifyAlike) {
  std::vector<std::string> roms = fixture_roms();
  ASSERT_GE(roms.size(), 3u) << "no assembled test ROMs in " << test_rom_dir();
  TempDir dir;
  // A copier header: 512 bytes of its own in front of the same image.
  std::vector<std::pair<std::string, size_t>> files;
  for (size_t i = 0; i < roms.size(); ++i) {
    std::vector<uint8_t> data = read_file(roms[i]);
    // The added header has to stand out by size: a 32768-byte image becomes 33280 bytes, which
    // leaves 512 when divided by 1024. An image that is not a multiple of 1024 would spoil that
    // remainder.
    ASSERT_EQ(data.size() % 1024, 0u) << roms[i];
    std::vector<uint8_t> headered(512, 0xAA);
    headered.insert(headered.end(), data.begin(), data.end());
    const std::string smc = dir.file("copy" + std::to_string(i) + ".smc");
    ASSERT_TRUE(write_file(smc, headered.data(), headered.size()));
    // Image i lands at index 2i and its headered copy at 2i + 1, so image 1 has entries 2 and 3.
    // The loop below relies on this order for both `files` and `digests`.
    files.push_back({roms[i], 0});
    files.push_back({smc, 512});
  }
  const std::vector<PyDigests> digests = python_digests(files);
  for (size_t i = 0; i < roms.size(); ++i) {
    const std::string& rom = roms[i];
    const std::string& smc = files[2 * i + 1].first;
    SCOPED_TRACE(rom);
    const PyDigests& want = digests[2 * i];
    // Has to come before `expect`, which would throw on empty digests without naming the ROM.
    ASSERT_EQ(want.sha256.size(), 64u) << "python did not hash " << rom;
    EXPECT_EQ(digests[2 * i + 1].sha256, want.sha256);

    Game g;
    g.expect(want);
    for (const std::string& path : {rom, smc}) {
      auto m = g.model(path.c_str());
      EXPECT_EQ(m->rom_status, 1) << path << "\n" << report(*m);
      EXPECT_EQ(headline(*m), "ROM verified");
      EXPECT_TRUE(launcher_model_rom_verified(m.get()));
      EXPECT_STREQ(m->rom_sha256_hex, want.sha256.c_str());
      EXPECT_STREQ(m->rom_sha1_hex, want.sha1.c_str());
      EXPECT_STREQ(m->rom_crc32_text, want.crc32.c_str());
      std::string text = report(*m);
      EXPECT_THAT(text, HasSubstr("SHA-256: " + want.sha256 + "\n"));
      EXPECT_THAT(text, HasSubstr("SHA-1: " + want.sha1 + "\n"));
      EXPECT_THAT(text, HasSubstr("CRC32: " + want.crc32 + "\n"));
      // With no revision table there is no dump name to show, so the requirement falls back to
      // this general phrase.
      EXPECT_THAT(text, HasSubstr("Required: the ROM it was built from (SHA-256 " + want.sha256 + ")\n"));
      EXPECT_TRUE(launcher_model_can_launch(m.get()));
    }
  }
}

// Stands in for the host's `describe_rom` callback. Its text appears in the message right after
// "This file matches no known dump.", as the "other dump" row expects.
int describe(void*, const uint8_t* data, size_t size, char* text, size_t text_size) {
  std::snprintf(text, text_size, "Its header reads \"TEST\" v1.0 (%zu bytes).", size);
  return 1;
}

// One row of a verdict table: `headline` must match exactly, `sentence` only has to occur in the
// message. The `rom_status` values these cases meet are 0 not hashed, 1 verified, 2 not verified,
// 3 wrong ROM, 4 not recognized, 5 archive and 6 unreadable.
struct Verdict {
  const char* name;
  std::string path;
  int status;
  const char* headline;
  std::string sentence;
};

TEST(RomIdentity, EachBadFileGetsItsHeadlineAndSentenceAndBlocksPlay) {
  std::vector<std::string> roms = fixture_roms();
  ASSERT_GE(roms.size(), 2u);
  TempDir dir;
  Game g;
  // The game accepts only the first ROM, which makes the second a readable image with the wrong
  // digest.
  g.expect(python_digests(roms[0], 0));
  g.gi.describe_rom = describe;
  const std::string need = "Ardenfall needs the ROM it was built from (SHA-256 ";

  // Archives made by python's own writers; 7-Zip and RAR by their signatures.
  const char* script =
      "import gzip,sys,zipfile\n"
      "d=sys.argv[1]\n"
      "zipfile.ZipFile(d+'/game.zip','w').writestr('game.sfc', b'x'*100)\n"
      "gzip.open(d+'/game.sfc.gz','wb').write(b'x'*100)\n"
      "open(d+'/game.7z','wb').write(bytes([0x37,0x7A,0xBC,0xAF,0x27,0x1C,0,4])+b'\\0'*24)\n"
      "open(d+'/game.rar','wb').write(b'Rar!\\x1a\\x07\\x01\\x00'+b'\\0'*24)\n";
  ChildResult made = run_child({"python3", "-c", script, dir.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const char* f : {"game.zip", "game.sfc.gz", "game.7z", "game.rar"})
    ASSERT_TRUE(file_exists(dir.file(f))) << f;
  // `-b` leaves file names out of the output, so a match has to come from the detected type. This
  // shows that the handmade signatures are ones another program recognizes too.
  ChildResult kinds = run_child({"file", "-b", dir.file("game.7z"), dir.file("game.rar"), dir.file("game.zip"),
                                 dir.file("game.sfc.gz")});
  EXPECT_THAT(kinds.out, HasSubstr("7-zip"));
  EXPECT_THAT(kinds.out, HasSubstr("RAR"));
  EXPECT_THAT(kinds.out, HasSubstr("Zip"));
  EXPECT_THAT(kinds.out, HasSubstr("gzip"));

  ASSERT_TRUE(write_file(dir.file("empty.sfc"), "", 0));
  // Carries a ROM's extension, so only the kind of the entry can give it away.
  mkdir(dir.file("folder.sfc").c_str(), 0777);

  const std::string archive = ", not a ROM. Extract it first, then select the ROM file that was inside.";
  std::vector<Verdict> table = {
      {"other dump", roms[1], 4, "ROM not recognized", "This file matches no known dump. Its header reads \"TEST\""},
      {"zip", dir.file("game.zip"), 5, "Archive, not a ROM", "This is a ZIP archive" + archive},
      {"gzip", dir.file("game.sfc.gz"), 5, "Archive, not a ROM", "This is a gzip archive" + archive},
      {"7-zip", dir.file("game.7z"), 5, "Archive, not a ROM", "This is a 7-Zip archive" + archive},
      {"rar", dir.file("game.rar"), 5, "Archive, not a ROM", "This is a RAR archive" + archive},
      {"empty", dir.file("empty.sfc"), 6, "ROM unreadable", "This file is empty."},
      {"missing", dir.file("gone.sfc"), 6, "ROM unreadable",
       "This file could not be opened. It may have been moved or deleted."},
      {"folder", dir.file("folder.sfc"), 6, "ROM unreadable", "This is a folder, not a file."},
  };
  for (const Verdict& v : table) {
    SCOPED_TRACE(v.name);
    auto m = g.model(v.path.c_str());
    EXPECT_EQ(m->rom_status, v.status);
    EXPECT_EQ(headline(*m), v.headline);
    EXPECT_THAT(std::string(m->rom_message), HasSubstr(v.sentence));
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    // PLAY's tooltip: an unreadable file asks for a valid one, the others
    // repeat the headline and the sentence.
    char why[1200];
    vui::play_disabled_reason(m.get(), why, sizeof why);
    EXPECT_EQ(std::string(why), v.status == 6 ? std::string("Select a valid ROM first")
                                               : v.headline + std::string("\n") + m->rom_message);
    // The first text stops just before the digest and the second starts just after it, so together
    // they pin the order: requirement, closing bracket, then the game's help sentence.
    if (v.status == 4) {
      EXPECT_THAT(std::string(m->rom_message), HasSubstr(need));
      EXPECT_THAT(std::string(m->rom_message), HasSubstr("). Headered (.smc) and headerless"));
    }
    // Holds for the empty file as well: its size is known to be 0, yet it is shown as "--".
    if (v.status == 6) {
      EXPECT_STREQ(m->rom_size_text, "--");
    }
  }

  // Without describe_rom the general sentence is used.
  g.gi.describe_rom = nullptr;
  // A new model is needed, as the message is composed when the ROM is selected.
  auto m = g.model(roms[1].c_str());
  EXPECT_THAT(std::string(m->rom_message),
              HasSubstr("This file matches no known dump: it may be another revision or region, a hack, a "
                        "translation or a bad dump. " + need));
}

TEST(RomIdentity, KnownRevisionsNameTheDumpAndTheRequirement) {
  std::vector<std::string> roms = fixture_roms();
  ASSERT_GE(roms.size(), 2u);
  PyDigests good = python_digests(roms[0], 0), other = python_digests(roms[1], 0);
  // Python prints the CRC in upper case and so does the launcher, so a row written in lower case
  // matches only if the comparison ignores case.
  std::string lower_crc = other.crc32;
  for (char& c : lower_crc) c = char(std::tolower(c));
  // The fifth field marks a dump the game accepts: rows with 1 are listed as required, a row with
  // 0 is recognized but refused. The rows hold bare pointers into `good` and `lower_crc`, which
  // must outlive every model made here.
  VantraLauncherCRevision rows[3] = {
      {"Ardenfall (Japan)", nullptr, nullptr, lower_crc.c_str(), 0, "The Japanese release is not supported."},
      {"Ardenfall (USA)", good.sha256.c_str(), nullptr, nullptr, 1, nullptr},
      // Carries the right SHA-256 but a wrong CRC: does not match.
      {"Broken row", good.sha256.c_str(), nullptr, "00000000", 1, nullptr},
  };
  Game g;
  g.gi.revisions = rows;
  g.gi.revision_count = 3;

  auto ok = g.model(roms[0].c_str());
  EXPECT_EQ(ok->rom_status, 1);
  EXPECT_STREQ(ok->rom_identified_as, "Ardenfall (USA)");
  // The second ROM matches the Japanese row by CRC alone. That row has 0 in its fifth field, so
  // the verdict is 3, a known but wrong dump, and not 4, an unknown one.
  auto wrong = g.model(roms[1].c_str());
  EXPECT_EQ(wrong->rom_status, 3);
  EXPECT_EQ(headline(*wrong), "Wrong ROM");
  // Both rows marked 1 are named, joined by "or", although "Broken row" could not match any file
  // with this digest.
  const std::string need = "Ardenfall (USA) (SHA-256 " + good.sha256 + ") or Broken row (SHA-256 " + good.sha256 + ")";
  // The whole message is compared, to fix its order: what the file is, what the game needs, the
  // row's own note, the game's help.
  EXPECT_EQ(std::string(wrong->rom_message),
            "This is Ardenfall (Japan). Ardenfall needs " + need +
                ". The Japanese release is not supported. Headered (.smc) and headerless (.sfc) copies both work.");
  EXPECT_THAT(report(*wrong), HasSubstr("Identified as: Ardenfall (Japan)\nRequired: " + need + "\n"));

  // A game that names nothing to check: any readable file is "not verified" and may play.
  Game open;
  auto any = open.model(roms[1].c_str());
  EXPECT_EQ(any->rom_status, 2);
  EXPECT_EQ(headline(*any), "ROM not verified");
  EXPECT_TRUE(launcher_model_can_launch(any.get()));
}

// With no digests configured, a file that cannot be an SNES image is "ROM not
// recognized" with the reason, before anything is done with it: PLAY (and the
// rebuild, which asks the same gate) stays closed. Our own images play.
TEST(RomIdentity, WithoutDigestsAFileThatCannotBeAnSnesImageIsRefused) {
  std::vector<std::string> roms = fixture_roms();
  ASSERT_GE(roms.size(), 3u) << "no assembled test ROMs in " << test_rom_dir();
  TempDir dir;
  // 65536 bytes is above the 32 KB minimum, so the size test passes and only the absent cartridge
  // header can refuse the file.
  const std::vector<uint8_t> zeros(65536, 0);
  // 16896 bytes leaves 512 when divided by 1024, so a copier header is taken off first. The 16384
  // bytes that remain are under the minimum, and the message must give that smaller number.
  std::vector<uint8_t> headered_short(512 + 16384, 0xEA);
  ASSERT_TRUE(write_file(dir.file("nine.sfc"), "123456789", 9));
  ASSERT_TRUE(write_file(dir.file("zeros.sfc"), zeros.data(), zeros.size()));
  ASSERT_TRUE(write_file(dir.file("short.smc"), headered_short.data(), headered_short.size()));
  // `zipfile` stores without compression by default, so the archive is over 40000 bytes and its
  // size alone would not refuse it. The verdict must be 5, archive, and not 4.
  ChildResult made = run_child({"python3", "-c",
                                "import sys,zipfile\nzipfile.ZipFile(sys.argv[1],'w').writestr('game.sfc', b'x'*40000)\n",
                                dir.file("game.zip")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string no_header =
      "It has no SNES cartridge header at any place a cartridge keeps one (LoROM $7FC0, HiROM $FFC0, ExHiROM "
      "$40FFC0), so it is not an SNES ROM image.";
  std::vector<Verdict> table = {
      {"nine bytes", dir.file("nine.sfc"), 4, "ROM not recognized",
       "This file is 9 bytes; an SNES ROM image is at least 32 KB (32,768 bytes)."},
      {"16 KiB after a copier header", dir.file("short.smc"), 4, "ROM not recognized",
       "This file is 16384 bytes after its 512-byte copier header; an SNES ROM image is at least 32 KB (32,768 "
       "bytes)."},
      {"no header", dir.file("zeros.sfc"), 4, "ROM not recognized", no_header},
      {"zip", dir.file("game.zip"), 5, "Archive, not a ROM", "This is a ZIP archive, not a ROM."},
  };
  Game g;  // no digests
  for (const Verdict& v : table) {
    SCOPED_TRACE(v.name);
    auto m = g.model(v.path.c_str());
    EXPECT_EQ(m->rom_status, v.status) << report(*m);
    EXPECT_EQ(headline(*m), v.headline);
    EXPECT_THAT(std::string(m->rom_message), HasSubstr(v.sentence));
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    char why[1200];
    // No row here has status 6, so the tooltip is the headline and the message in each case.
    vui::play_disabled_reason(m.get(), why, sizeof why);
    EXPECT_EQ(std::string(why), v.headline + std::string("\n") + m->rom_message);
  }
  // The other half of the rule: real images must get past the size and header tests and stay
  // playable, though nothing vouches for them.
  for (const std::string& rom : roms) {
    SCOPED_TRACE(rom);
    auto m = g.model(rom.c_str());
    EXPECT_EQ(headline(*m), "ROM not verified") << m->rom_message;
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
  }
}

TEST(RomIdentity, HeadersAreRemovedBySizeAndSignature) {
  TempDir dir;
  // `skip` is how many leading bytes the launcher must leave out of the hash. 1049088 is 1 MiB
  // plus 512, so 512 go; 1048576 has no remainder, so none go. 25088 also leaves 512 when divided
  // by 1024, but the NES signature takes precedence and only 16 go. A 16-byte file with the
  // signature would have nothing left, so it is hashed whole.
  struct Case {
    size_t size;
    bool ines;
    size_t skip;
  } cases[] = {{1049088, false, 512}, {1048576, false, 0}, {24592, true, 16}, {25088, true, 16}, {16, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> data(c.size);
    for (size_t i = 0; i < c.size; ++i) data[i] = uint8_t(i * 7 + 1);
    // Written after the fill, which would otherwise overwrite the signature.
    if (c.ines) std::memcpy(data.data(), "NES\x1a", 4);
    const std::string path = dir.file("rom.bin");
    ASSERT_TRUE(write_file(path, data.data(), data.size()));
    Game g;
    // The hash is expected even for files this game refuses, such as the 16-byte one, so the skip
    // can be checked apart from the verdict.
    auto m = g.model(path.c_str());
    EXPECT_EQ(std::string(m->rom_sha256_hex), python_digests(path, c.skip).sha256);
  }
  // 4194304 bytes is 4 MiB, and times 8 that is 32 Mbit. It divides evenly by 1024, so no header
  // is taken off the size shown.
  std::vector<uint8_t> four(4194304, 0x11);
  ASSERT_TRUE(write_file(dir.file("four.sfc"), four.data(), four.size()));
  Game g;
  EXPECT_STREQ(g.model(dir.file("four.sfc").c_str())->rom_size_text, "4.00 MB (32 Mbit)");
}

TEST(RomIdentity, OversizedFilesAndOverlongPathsAreRefusedNotCut) {
  TempDir dir;
  Game g;
  // A sparse 9 MiB file: larger than any SNES image, refused before it is read.
  const std::string big = dir.file("huge.sfc");
  FILE* f = std::fopen(big.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Sets the length to 9437184 bytes without writing any data.
  ASSERT_EQ(ftruncate(fileno(f), 9 << 20), 0);
  std::fclose(f);
  auto m = g.model(big.c_str());
  EXPECT_EQ(m->rom_status, 6);
  EXPECT_EQ(headline(*m), "ROM unreadable");
  EXPECT_THAT(std::string(m->rom_message), HasSubstr("larger than any SUPER NINTENDO ROM"));
  // An empty digest shows that the refusal came before any hashing.
  EXPECT_STREQ(m->rom_sha256_hex, "");
  EXPECT_FALSE(launcher_model_can_launch(m.get()));

  // A path one character over the field: nothing of it is kept as a path.
  std::string deep = dir.path();
  // Built level by level, because `mkdir` creates one directory per call and a single name of this
  // length would exceed the usual 255-byte limit.
  while (deep.size() < 520) {
    deep += "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
  }
  const std::string rom = deep + "/game.sfc";
  // The content is a real ROM, so the length of the path is the only thing left to refuse.
  std::vector<uint8_t> data = read_file(fixture_roms().at(0));
  ASSERT_TRUE(write_file(rom, data.data(), data.size()));
  m = g.model(rom.c_str());
  EXPECT_EQ(m->rom_status, 6);
  // A shortened path could name some other file, so the refusal must leave no selection and an
  // empty path.
  EXPECT_FALSE(m->rom_selected);
  EXPECT_STREQ(m->rom_path, "");
  EXPECT_THAT(std::string(m->rom_message), HasSubstr("path is too long"));
}

/* ---- disc sets, with the PlayStation profile ---- */

int s_inspect_calls = 0;
// The host's disc inspection, counted so that a case can tell how often the model asks. A path
// containing "bad" gets verdict 3, others get 1; layout and mount are reported good either way, so
// the verdict alone decides whether PLAY opens.
int inspect_ok(const char* path, VantraLauncherCInspectResult* out) {
  ++s_inspect_calls;
  std::snprintf(out->serial, sizeof out->serial, "ABCD-12345");
  std::snprintf(out->region, sizeof out->region, "NTSC-J");
  out->known = 1;
  out->verdict = std::strstr(path, "bad") ? 3 : 1;
  out->layout_ok = out->mount_ok = 1;
  return 1;
}

// The returned path is built from `disc`, which lets the case see which disc the model passed in.
// No such file is created.
int resolve_sbi(const char* disc, const char* sbi, char* out, int out_size, char* message, int message_size) {
  std::snprintf(out, size_t(out_size), "%s+sbi", disc);
  return 1;
}

// A three-disc game whose first slot has a full default path and whose others have bare file
// names, to be looked for beside the first. `gi` points at `set`, and `set[0]` into `paths[0]`, so
// the object must stay in place and `paths` unchanged while a model uses it.
struct DiscGame {
  VantraLauncherCGameInfo gi{};
  VantraLauncherCDiscEntry set[3];
  TempDir dir;
  std::string paths[3];
  DiscGame() {
    gi.title = "Disc Game";
    gi.system_name = "PLAYSTATION";
    gi.media_noun = "disc";
    for (int i = 0; i < 3; ++i) {
      paths[i] = dir.file("Game (Disc " + std::to_string(i + 1) + ").cue");
      // A null label makes the launcher number the disc itself, as "Disc 2"; the third slot gets
      // its own label below.
      set[i] = {0, nullptr, nullptr};
    }
    set[0].default_path = paths[0].c_str();
    set[1].default_path = "Game (Disc 2).cue";
    set[2].default_path = "Game (Disc 3).cue";
    set[2].label = "Epilogue";
    gi.disc_set = set;
    gi.disc_count = 3;
    gi.inspect_rom = inspect_ok;
  }
};

TEST(DiscSet, SlotsLabelsAutofillAndInspection) {
  DiscGame g;
  // Leaves disc 3 without a file, which the autofill count and the setup check below depend on.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(write_text(g.paths[i], "FILE"));
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &g.gi, nullptr);
  EXPECT_EQ(launcher_model_disc_count(m.get()), 3);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Disc 2");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "Epilogue");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "Game (Disc 2).cue");
  // A slot outside the set gives 0, which is no valid disc number as those start at 1.
  EXPECT_EQ(launcher_model_disc_number(m.get(), 5), 0);

  // Disc 1 is found; disc 2 beside it fills the second slot, disc 3 does not exist.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
  EXPECT_EQ(std::string(launcher_model_disc_path(m.get(), 1)), g.paths[1]);
  EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);

  // Cleared here so that the count covers the selection below and nothing done during init or
  // autofill.
  s_inspect_calls = 0;
  // Slots count from 0 but the saved `DiscNumber` from 1, so slot 1 is stored as 2.
  launcher_model_select_disc(m.get(), 1);
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
  EXPECT_EQ(std::string(m->rom_path), g.paths[1]);
  EXPECT_EQ(m->settings.DiscNumber, 2);
  EXPECT_EQ(m->rom_status, 0);  // discs are inspected, not hashed
  EXPECT_EQ(s_inspect_calls, 1);
  EXPECT_STREQ(m->disc_info.disc_serial, "ABCD-12345");
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
  // PLAY needs only the selected disc, while finishing setup needs all three.
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));  // disc 3 is missing

  // An SBI file goes through the host's resolver to the current disc.
  g.gi.resolve_sbi = resolve_sbi;
  // The model has a resolver pointer of its own and init has already run, so it is set here as
  // well as in `gi`.
  m->resolve_sbi = resolve_sbi;
  // The upper-case extension must be recognized like the lower-case one. The selected path becomes
  // the resolver's answer for disc 2, not the SBI file itself.
  launcher_model_set_rom(m.get(), "fix.SBI");
  EXPECT_EQ(std::string(m->rom_path), g.paths[1] + "+sbi");

  // A rejected disc blocks PLAY.
  std::string bad = g.dir.file("bad.cue");
  ASSERT_TRUE(write_text(bad, "FILE"));
  launcher_model_set_rom(m.get(), bad.c_str());
  EXPECT_EQ(m->disc_info.disc_verdict, 3);
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
}

TEST(DiscSet, SbiWithoutADiscIsRefused) {
  DiscGame g;
  g.gi.inspect_rom = nullptr;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &g.gi, nullptr);
  // Clears whatever init took from the first slot's default path, so the SBI file arrives with no
  // disc to belong to.
  launcher_model_set_rom(m.get(), "");
  launcher_model_set_rom(m.get(), "game.sbi");
  EXPECT_FALSE(m->rom_selected);
  EXPECT_STREQ(m->prep_error, "Select a supported disc first, then select its matching SBI file.");
  // Autofill leaves a "Disc 10" anchor alone.
  std::string ten = g.dir.file("Game (Disc 10).cue");
  ASSERT_TRUE(write_text(ten, "FILE"));
  // Slot 0 now holds a file numbered 10, whose name starts with the same "Disc 1" as a real first
  // disc. The expected 0 means that no slot was filled from it.
  launcher_model_set_disc_path(m.get(), 0, ten.c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
}

}  // namespace

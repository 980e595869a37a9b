// Our card service over cards a python script of ours writes and reads by
// the documented layout: what it reports (names, Shift-JIS titles, icons,
// chains, blocks in use) against python's reading; copies, deletions,
// imports and exports as python finds them after a save; saves that need two
// backup folders, keep the old card in both under its SHA-256 and refuse
// anything stale, changed on disk or in the way; hostile card files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "launcher/memcard_service.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using nlohmann::json;
using testing::HasSubstr;

namespace {

// Names in `dir` that are a writer's temporaries ("<name>.tmp" or
// "<name>.tmp.XXXXXX").
std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& f : ardenfall_test::list_files(dir))
    if (f.find(".tmp") != std::string::npos) out.push_back(f);
  return out;
}


// Built from the source folder, so the script is found from any working directory.
std::string tool() { return source_dir() + "/tests/launcher/make_cards.py"; }

// One python run for several cards (a python start is slow on a busy
// machine): each card as python reads it.
std::vector<json> py_read(const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {"python3", tool(), "read"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<json> out;
  size_t at = 0;
  // The script prints one JSON value per line, in the order of the paths. After a failed run
  // nothing is parsed.
  while (r.exit_code == 0 && at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    out.push_back(json::parse(r.out.substr(at, end - at)));
    // The last line may lack its line break. Adding 1 to npos would wrap to 0 and read the output
    // again without end.
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  EXPECT_EQ(out.size(), paths.size());
  // After a failure the list is filled up with null values, so callers may index it by path
  // without leaving its range.
  out.resize(paths.size());
  return out;
}
json py_read(const std::string& path) { return py_read(std::vector<std::string>{path})[0]; }

// Reads an exported .mcs file. A failed run is reported and gives a null value.
json py_mcs(const std::string& path) {
  ChildResult r = run_child({"python3", tool(), "mcs", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json();
}

// Writes several cards in one python run; the arguments are pairs of a path and its JSON
// description. An ASSERT in here ends only this helper, so the calling test runs on.
void make_cards(const std::vector<std::pair<std::string, json>>& cards) {
  std::vector<std::string> argv = {"python3", tool(), "make"};
  for (const auto& [path, spec] : cards) {
    argv.push_back(path);
    argv.push_back(spec.dump());
  }
  ChildResult r = run_child(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each card must have its full size, or later failures would be blamed on the service.
  for (const auto& c : cards) ASSERT_EQ(read_file(c.first).size(), kMemcardBytes) << c.first;
}
void make_card(const std::string& path, const json& spec) { make_cards({{path, spec}}); }

// Describes one save for the script: its size in blocks, its number of icon frames and a seed for
// the script.
json save(const std::string& name, const std::string& title, int blocks, int frames, int seed) {
  return {{"name", name}, {"title", title}, {"blocks", blocks}, {"frames", frames}, {"seed", seed}};
}

// One service handle per test, driven through the function table as the launcher's pages would.
// Slots 0 and 1 are the two card panes; send() gives a command and view() shows the state after
// it.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = memcard_service_table();
    ASSERT_EQ(t_->version, 1);
    h_ = t_->create();
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override { t_->destroy(h_); }
  // 1 or 0; the message into error_.
  int send(VantraCardOp op, int slot, const std::string& path = "", uint64_t index = 0, int target = 0,
           uint64_t revision = ~uint64_t(0)) {
    VantraCardRequest r{};
    r.op = op;
    r.slot = slot;
    r.target = target;
    r.index = index;
    // These operations drop or write data and need the user's consent, which is given here for
    // each of them.
    r.confirmed = op == VantraCardOp_Discard || op == VantraCardOp_Delete || op == VantraCardOp_Save ||
                  op == VantraCardOp_SaveAs;
    // All bits set stands for the revision the slot has now, so ordinary calls are never stale; a
    // test passes an older number to be refused. A slot outside 0 and 1 borrows slot 0's revision,
    // since it has no view of its own.
    r.revision = revision == ~uint64_t(0) ? view(slot < 0 || slot > 1 ? 0 : slot).revision : revision;
    r.path = path.c_str();
    // Zeroed for each call, so error_ cannot keep the message of an earlier command.
    char buf[1024] = {};
    const int ok = t_->command(h_, &r, buf, sizeof buf);
    error_ = buf;
    return ok;
  }
  // The view belongs to the service. Tests fetch it again after a command rather than hold the
  // reference across one.
  const VantraCardView& view(int slot) { return *t_->view(h_, slot); }
  // Saving needs two different backup folders. They are set through slot 0 but serve both slots,
  // as the saves of slot 1 below show.
  void backups() {
    mkdir(dir_.file("b1").c_str(), 0777);
    mkdir(dir_.file("b2").c_str(), 0777);
    ASSERT_EQ(send(VantraCardOp_SetPrimaryBackup, 0, dir_.file("b1")), 1) << error_;
    ASSERT_EQ(send(VantraCardOp_SetSecondaryBackup, 0, dir_.file("b2")), 1) << error_;
  }
  const VantraLauncherCCardService* t_ = nullptr;
  // Made in SetUp and given back to the table's destroy in TearDown.
  void* h_ = nullptr;
  std::string error_;
  TempDir dir_;
};

TEST_F(Service, ReportsTheCardAsPythonReadsIt) {
  const std::string card = dir_.file("card1.mcd");
  make_card(card, {{"saves",
                    {save("BISLPS-01234ARDEN001", "アーデンフォール　セーブ１", 1, 1, 1),
                     save("BASLUS-00777QUEST", "Quest of the Two Moons", 3, 3, 2),
                     save("BESLES-00042DEMO", "ＤＥＭＯ　２", 2, 2, 3)}}});
  const json py_card = py_read(card);
  ASSERT_EQ(send(VantraCardOp_Open, 0, card), 1) << error_;
  const VantraCardView& v = view(0);
  EXPECT_TRUE(v.loaded && v.valid && v.structure_ok && v.writable);
  EXPECT_FALSE(v.unsaved);
  EXPECT_STREQ(v.path, card.c_str());
  uint16_t used = 0;
  // Bit i stands for block i of python's list, counted from 0 to 14.
  for (int i = 0; i < 15; ++i) used |= py_card["used"][i].get<bool>() ? uint16_t(1u << i) : 0;
  EXPECT_EQ(v.used_mask, used);
  // The saves take 1 + 3 + 2 = 6 of the 15 blocks.
  EXPECT_EQ(v.free_blocks, 9);
  ASSERT_EQ(v.save_count, py_card["saves"].size());
  for (size_t i = 0; i < v.save_count; ++i) {
    const json& p = py_card["saves"][i];
    const VantraCardSaveInfo& s = v.saves[i];
    SCOPED_TRACE(p["name"].get<std::string>());
    EXPECT_EQ(s.file_name, p["name"].get<std::string>());
    EXPECT_EQ(s.title, p["title"].get<std::string>());
    EXPECT_EQ(s.block_count, p["chain"].size());
    EXPECT_EQ(s.size_bytes, p["size"].get<uint64_t>());
    std::string raw_hex;
    for (const char* c = s.raw_title; *c; ++c) {
      char b[3];
      // Without the cast a signed char above 0x7F would be widened to a negative int and print as
      // ffffff82 instead of 82.
      std::snprintf(b, sizeof b, "%02x", uint8_t(*c));
      raw_hex += b;
    }
    EXPECT_EQ(raw_hex, p["raw_title_hex"].get<std::string>());
    ASSERT_EQ(s.frame_count, p["icons"].size());
    for (uint32_t f = 0; f < s.frame_count; ++f)
      for (int k = 0; k < 256; ++k) ASSERT_EQ(s.frames[f][k], p["icons"][f][k].get<uint32_t>()) << f << "/" << k;
  }
  // The region comes from the first two letters of the file name (BI, BA, BE) and the game id from
  // the ten characters after them: BISLPS-01234ARDEN001 gives SLPS-01234.
  EXPECT_STREQ(v.saves[0].region, "Japan");
  EXPECT_STREQ(v.saves[0].game_id, "SLPS-01234");
  EXPECT_STREQ(v.saves[1].region, "North America");
  EXPECT_STREQ(v.saves[2].region, "Europe");

  VantraLauncherCCardInfo info{};
  // The probe reads the file by its path, without a service handle, and must agree with python on
  // the same blocks.
  ASSERT_EQ(memcard_service_probe(card.c_str(), &info), 1);
  EXPECT_EQ(info.formatted, 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(info.block_used[i] != 0, py_card["used"][i].get<bool>()) << i;
}

TEST_F(Service, CopyAndSaveKeepTheOldCardInBothBackupsAndWriteAWholeChain) {
  const std::string c1 = dir_.file("one.mcd"), c2 = dir_.file("two.mcd");
  make_card(c1, {{"saves", {save("BASLUS-00777QUEST", "Quest", 3, 3, 2)}}});
  // Card 2's free blocks are scattered, so the copy's chain is too.
  make_card(c2, {{"saves", {save("BISLPS-00001A", "A", 1, 1, 5), save("BISLPS-00002B", "B", 1, 1, 6),
                            {{"name", "BISLPS-00003C"}, {"title", "C"}, {"blocks", 1}, {"frames", 0}, {"seed", 7},
                             {"entries", {3}}}}}});
  const std::vector<uint8_t> disk2 = read_file(c2);
  const std::string old2 = py_read(c2)["sha256"];
  ASSERT_EQ(send(VantraCardOp_Open, 0, c1), 1) << error_;
  ASSERT_EQ(send(VantraCardOp_Open, 1, c2), 1) << error_;
  // The revision has to change with the draft, because later requests are judged by it.
  const uint64_t before = view(1).revision;
  ASSERT_EQ(send(VantraCardOp_Copy, 0, "", 0, 1), 1) << error_;
  EXPECT_TRUE(view(1).unsaved);
  EXPECT_NE(view(1).revision, before);
  EXPECT_EQ(view(1).save_count, 4u);
  // Edits stay in memory until a save.
  EXPECT_EQ(read_file(c2), disk2) << "a draft change reached the disk";

  // No backup folders yet: refused, the file as it was.
  ASSERT_EQ(send(VantraCardOp_Save, 1), 0);
  EXPECT_THAT(error_, HasSubstr("backup folder"));
  EXPECT_EQ(read_file(c2), disk2);
  mkdir(dir_.file("same").c_str(), 0777);
  ASSERT_EQ(send(VantraCardOp_SetPrimaryBackup, 0, dir_.file("same")), 1) << error_;
  // The same folder spelt another way: comparing the two strings would let both backups land in
  // one place.
  ASSERT_EQ(send(VantraCardOp_SetSecondaryBackup, 0, dir_.file("same/.")), 0);
  EXPECT_THAT(error_, HasSubstr("different folders"));
  backups();

  ASSERT_EQ(send(VantraCardOp_Save, 1), 1) << error_;
  EXPECT_FALSE(view(1).unsaved);
  // A backup is named after the card's stem and the SHA-256 of the content being replaced, so
  // different old cards do not collide.
  const std::string kept1 = dir_.file("b1/two." + old2 + ".mcd"), kept2 = dir_.file("b2/two." + old2 + ".mcd");
  ASSERT_TRUE(file_exists(kept1) && file_exists(kept2));
  const std::vector<json> p = py_read({c1, c2, kept1, kept2});
  EXPECT_EQ(p[2]["sha256"], old2);
  EXPECT_EQ(p[3]["sha256"], old2);
  EXPECT_TRUE(p[1]["checksums_ok"].get<bool>());
  ASSERT_EQ(p[1]["saves"].size(), 4u);
  json copied;
  for (const json& sv : p[1]["saves"])
    if (sv["name"] == "BASLUS-00777QUEST") copied = sv;
  ASSERT_FALSE(copied.is_null());
  EXPECT_TRUE(copied["chain_ok"].get<bool>());
  // Saves A and B hold entries 0 and 1 and C was put at 3, so the three blocks go to the first
  // free entries: 2, 4 and 5.
  EXPECT_EQ(copied["chain"], json({2, 4, 5}));
  // The states mark the first, middle and last link of the chain.
  EXPECT_EQ(copied["link_states"], json({0x51, 0x52, 0x53}));
  EXPECT_EQ(copied["size"], 3 * 8192);
  // The save's data must arrive unchanged although its blocks lie elsewhere.
  EXPECT_EQ(copied["data_sha256"], p[0]["saves"][0]["data_sha256"]);
  EXPECT_EQ(temporaries_in(dir_.path()), std::vector<std::string>{});

  // A second save reuses a sound backup and replaces a corrupt one.
  const std::string now2 = p[1]["sha256"];
  // This file has the very name the next save wants in b2 but the wrong content, so finding the
  // name there is not enough.
  ASSERT_TRUE(write_text(dir_.file("b2/two." + now2 + ".mcd"), "not the card"));
  ASSERT_EQ(send(VantraCardOp_Delete, 1, "", 0), 1) << error_;
  ASSERT_EQ(send(VantraCardOp_Save, 1), 1) << error_;
  const std::vector<json> q = py_read({dir_.file("b1/two." + now2 + ".mcd"), dir_.file("b2/two." + now2 + ".mcd"), c2});
  EXPECT_EQ(q[0]["sha256"], now2);
  EXPECT_EQ(q[1]["sha256"], now2);
  // The deleted save's entry is marked deleted on disk.
  EXPECT_EQ(q[2]["states"][0], 0xA1);
  EXPECT_EQ(q[2]["saves"].size(), 3u);
}

// A card whose name is long (a 200-byte stem with a control byte and a
// two-byte letter across the cut) is saved: its backups' names are cut to
// the folder's 255 bytes, never inside the letter, and hold the old card
// (python's SHA-256). A backup that cannot be written says why.
TEST_F(Service, ACardWithALongNameIsSavedAndItsBackupsNamesFit) {
  // 4 + 181 + 2 + 13 = 200 bytes. The pieces are joined at run time because a hex escape would
  // swallow a following c or d as another digit.
  const std::string stem = "ctl\x01" + std::string(181, 'c') + "\xc3\xa9" + std::string(13, 'd');
  ASSERT_EQ(stem.size(), 200u);
  const std::string card = dir_.file(stem + ".mcd");
  make_card(card, {{"saves", {save("BISLPS-00001A", "A", 1, 1, 5), save("BISLPS-00002B", "B", 1, 1, 6)}}});
  const std::string old = py_read(card)["sha256"];
  ASSERT_EQ(old.size(), 64u);
  ASSERT_EQ(send(VantraCardOp_Open, 0, card), 1) << error_;
  // The delete gives the save something to write.
  ASSERT_EQ(send(VantraCardOp_Delete, 0, "", 0), 1) << error_;
  backups();
  ASSERT_EQ(send(VantraCardOp_Save, 0), 1) << error_;
  // The dot, the 64 digits and ".mcd" take 69 of the 255 bytes, which leaves 186 for the stem. The
  // first 185 fit, but the two-byte letter would end at 187, so it is dropped whole and the name
  // has 185 + 69 = 254 bytes. The control byte becomes an underscore.
  const std::string kept = "ctl_" + std::string(181, 'c') + "." + old + ".mcd";
  ASSERT_EQ(kept.size(), 254u);
  EXPECT_EQ(list_files(dir_.file("b1")), std::vector<std::string>{kept});
  EXPECT_EQ(list_files(dir_.file("b2")), std::vector<std::string>{kept});
  const std::vector<json> p = py_read({dir_.file("b1/" + kept), dir_.file("b2/" + kept), card});
  EXPECT_EQ(p[0]["sha256"], old);
  EXPECT_EQ(p[1]["sha256"], old);
  EXPECT_EQ(p[2]["saves"].size(), 1u);
  EXPECT_EQ(temporaries_in(dir_.path()), std::vector<std::string>{});

  // The next backup's name is a folder's: refused with the cause.
  const std::string now = p[2]["sha256"];
  // The digest of the card as it is now on disk tells the next backup's name in advance, so a
  // folder can be put in its way.
  ASSERT_EQ(mkdir(dir_.file("b1/ctl_" + std::string(181, 'c') + "." + now + ".mcd").c_str(), 0777), 0);
  ASSERT_EQ(send(VantraCardOp_Delete, 0, "", 0), 1) << error_;
  EXPECT_EQ(send(VantraCardOp_Save, 0), 0);
  EXPECT_THAT(error_, HasSubstr("could not be written (not a regular file); nothing was saved."));
  // The backup failed first, so the card itself was not touched.
  EXPECT_EQ(py_read(card)["sha256"], now);
}

TEST_F(Service, StaleRevisionsAndOutsideChangesAreRefused) {
  const std::string c1 = dir_.file("one.mcd");
  make_card(c1, {{"saves", {save("BISLPS-00001A", "A", 1, 1, 5), save("BISLPS-00002B", "B", 2, 1, 6)}}});
  ASSERT_EQ(send(VantraCardOp_Open, 0, c1), 1);
  const uint64_t seen = view(0).revision;
  // This delete uses up the revision: it is accepted once and moves the draft on.
  ASSERT_EQ(send(VantraCardOp_Delete, 0, "", 0, 0, seen), 1) << error_;
  // The same request again names a draft that is gone.
  for (VantraCardOp op : {VantraCardOp_Delete, VantraCardOp_Discard, VantraCardOp_Save, VantraCardOp_Export}) {
    SCOPED_TRACE(op);
    // Save B now stands at index 0, so the index is good and only the old revision can be the
    // reason for the refusal.
    EXPECT_EQ(send(op, 0, dir_.file("x.mcs"), 0, 0, seen), 0);
    EXPECT_THAT(error_, HasSubstr("changed since this was asked"));
  }
  EXPECT_EQ(view(0).save_count, 1u);
  EXPECT_FALSE(file_exists(dir_.file("x.mcs")));

  // Another program changed the file: the save would lose that change.
  backups();
  std::vector<uint8_t> bytes = read_file(c1);
  // 0x2000 is where the first data block starts. The size and the directory stay as they were, so
  // only a look at the content can notice this change.
  bytes[0x2000 + 100] ^= 1;
  ASSERT_TRUE(write_file(c1, bytes.data(), bytes.size()));
  EXPECT_EQ(send(VantraCardOp_Save, 0), 0);
  EXPECT_THAT(error_, HasSubstr("changed on disk"));
  EXPECT_EQ(read_file(c1), bytes);
  // The change is found before any backup is written.
  EXPECT_TRUE(list_files(dir_.file("b1")).empty());
}

TEST_F(Service, ExportAndImportMoveASaveAsMcs) {
  const std::string c1 = dir_.file("one.mcd"), c2 = dir_.file("two.mcd");
  make_cards({{c1, {{"saves", {save("BESLES-00042DEMO", "ＤＥＭＯ", 2, 2, 3)}}}}, {c2, {{"saves", json::array()}}}});
  ASSERT_EQ(send(VantraCardOp_Open, 0, c1), 1);
  ASSERT_EQ(send(VantraCardOp_Open, 1, c2), 1);
  const std::string mcs = dir_.file("demo.mcs");
  ASSERT_EQ(send(VantraCardOp_Export, 0, mcs, 0), 1) << error_;
  const json m = py_mcs(mcs);
  // One header frame of 128 bytes and two blocks of 8192: 16512 bytes.
  EXPECT_EQ(m["size"], 128 + 2 * 8192);
  EXPECT_TRUE(m["frame_ok"].get<bool>());
  EXPECT_EQ(m["state"], 0x51);
  EXPECT_EQ(m["name"], "BESLES-00042DEMO");
  EXPECT_EQ(m["declared"], 2 * 8192);
  EXPECT_EQ(m["data_sha256"], py_read(c1)["saves"][0]["data_sha256"]);
  EXPECT_FALSE(view(0).unsaved) << "an export is no change";
  // The import goes into slot 1's draft, and the title must survive the way through the file.
  ASSERT_EQ(send(VantraCardOp_Import, 1, mcs), 1) << error_;
  EXPECT_EQ(view(1).save_count, 1u);
  EXPECT_STREQ(view(1).saves[0].title, "ＤＥＭＯ");
  // The same name twice, and files that are no .mcs save.
  EXPECT_EQ(send(VantraCardOp_Import, 1, mcs), 0);
  EXPECT_THAT(error_, HasSubstr("already holds"));
  std::vector<uint8_t> bad = read_file(mcs);
  // One bit flipped in the header frame, so its checksum no longer fits.
  bad[5] ^= 0x40;
  ASSERT_TRUE(write_file(dir_.file("sum.mcs"), bad.data(), bad.size()));
  // 500 bytes hold the header frame but not one whole block.
  ASSERT_TRUE(write_file(dir_.file("short.mcs"), bad.data(), 500));
  ASSERT_TRUE(write_file(dir_.file("card.mcs"), read_file(c1).data(), kMemcardBytes));
  for (const char* f : {"sum.mcs", "short.mcs", "card.mcs", "absent.mcs"}) {
    SCOPED_TRACE(f);
    const uint64_t rev = view(1).revision;
    EXPECT_EQ(send(VantraCardOp_Import, 1, dir_.file(f)), 0);
    EXPECT_FALSE(error_.empty());
    // A refused import must leave the draft as it was, and an unchanged revision shows it.
    EXPECT_EQ(view(1).revision, rev);
  }
}

TEST_F(Service, SaveAsNeverReplacesAndAFullCardRefusesACopy) {
  const std::string c1 = dir_.file("one.mcd");
  std::vector<json> fifteen;
  // Fifteen saves of one block each, all with different names, leave no block free.
  for (int i = 0; i < 15; ++i) fifteen.push_back(save("BISLPS-0000" + std::to_string(i) + "F", "F", 1, 1, 20 + i));
  make_cards({{c1, {{"saves", fifteen}}}, {dir_.file("two.mcd"), {{"saves", {save("BISLPS-09999Z", "Z", 1, 1, 9)}}}}});
  ASSERT_EQ(send(VantraCardOp_Open, 0, c1), 1);
  ASSERT_EQ(send(VantraCardOp_Open, 1, dir_.file("two.mcd")), 1);
  EXPECT_EQ(view(0).free_blocks, 0);
  // From slot 1 into slot 0. The revision sent is that of the source slot.
  EXPECT_EQ(send(VantraCardOp_Copy, 1, "", 0, 0, view(1).revision), 0);
  EXPECT_THAT(error_, HasSubstr("free"));
  // Save As onto an existing file, a link or a folder: refused, untouched.
  ASSERT_TRUE(write_text(dir_.file("taken.mcd"), "mine"));
  // The link's target does not exist. A check that follows links would find the name free and then
  // create nowhere.mcd.
  ASSERT_EQ(symlink("nowhere.mcd", dir_.file("link.mcd").c_str()), 0);
  // one.mcd is the very file open in this slot; even that is refused.
  for (const char* f : {"taken.mcd", "link.mcd", "one.mcd"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(send(VantraCardOp_SaveAs, 0, dir_.file(f)), 0);
    EXPECT_THAT(error_, HasSubstr("never replaces"));
  }
  EXPECT_EQ(read_text(dir_.file("taken.mcd")), "mine");
  EXPECT_FALSE(file_exists(dir_.file("nowhere.mcd")));
  // No backup folders are set in this test: a new file replaces nothing, so there is no old card
  // to keep.
  ASSERT_EQ(send(VantraCardOp_SaveAs, 0, dir_.file("copy.mcd")), 1) << error_;
  EXPECT_EQ(read_file(dir_.file("copy.mcd")), read_file(c1));
  // The slot now stands for the new file, so a later save would go there.
  EXPECT_STREQ(view(0).path, dir_.file("copy.mcd").c_str());
}

// Files that are no card, and cards with damage: a clear message or a
// damaged card whose every edit is refused; nothing is written.
TEST_F(Service, HostileCardFiles) {
  const std::string good = dir_.file("good.mcd");
  make_card(good, {{"saves", {save("BISLPS-00001A", "A", 2, 1, 5)}}});
  ASSERT_TRUE(write_text(dir_.file("empty.mcd"), ""));
  std::vector<uint8_t> bytes = read_file(good);
  // One byte too few here and one too many below: only the exact card size is accepted.
  ASSERT_TRUE(write_file(dir_.file("short.mcd"), bytes.data(), bytes.size() - 1));
  bytes.push_back(0);
  ASSERT_TRUE(write_file(dir_.file("long.mcd"), bytes.data(), bytes.size()));
  ASSERT_EQ(truncate(dir_.file("empty.mcd").c_str(), 0), 0);
  {
    FILE* f = std::fopen(dir_.file("huge.mcd").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A sparse file of 1 TiB, which must be refused without reading it into memory. The cast keeps
    // the shift from overflowing an int.
    ASSERT_EQ(truncate(dir_.file("huge.mcd").c_str(), off_t(1) << 40), 0);
  }
  mkdir(dir_.file("folder.mcd").c_str(), 0777);
  // No one writes to this pipe, so an open or read that waits for data would hang the test.
  ASSERT_EQ(mkfifo(dir_.file("fifo.mcd").c_str(), 0666), 0);
  // A link to a device that yields bytes without end, so reading until the end would not return.
  ASSERT_EQ(symlink("/dev/zero", dir_.file("zero.mcd").c_str()), 0);
  const std::string control = dir_.file(std::string("ctl\x01\x1b[2J.mcd"));
  ASSERT_TRUE(write_text(control, "x"));
  for (const char* f : {"empty.mcd", "short.mcd", "long.mcd", "huge.mcd", "folder.mcd", "fifo.mcd", "zero.mcd",
                        "absent.mcd", "../outside.mcd", ""}) {
    SCOPED_TRACE(f);
    // The empty entry stands for an empty path, not for the scratch folder itself.
    const std::string path = *f ? dir_.file(f) : "";
    EXPECT_EQ(send(VantraCardOp_Open, 0, path), 0);
    EXPECT_FALSE(error_.empty());
    EXPECT_LT(error_.size(), 1024u);
    EXPECT_FALSE(view(0).loaded);
    EXPECT_STREQ(view(0).status, error_.c_str()) << "the pane says why";
  }
  EXPECT_EQ(send(VantraCardOp_Open, 0, control), 0);

  struct Damage {
    const char* kind;
    // Only a damaged header makes the card invalid; the other kinds stay valid but fail the
    // structure check.
    bool valid;
    const char* says;
  };
  const Damage damages[] = {{"checksum", true, "bad checksum"}, {"loop", true, "broken or loops"},
                            {"header", false, "header"}, {"broken-sector", true, "broken sector"}};
  std::vector<std::pair<std::string, json>> specs;
  for (const Damage& d : damages)
    specs.push_back({dir_.file(std::string(d.kind) + ".mcd"),
                     {{"saves", {save("BISLPS-00001A", "A", 2, 1, 5), save("BISLPS-00002B", "B", 1, 1, 6)}},
                      {"damage", d.kind}}});
  specs.push_back({dir_.file("odd.mcd"), {{"saves", {save(std::string("BI\x1b[31m\x07/../x"), "T", 1, 1, 5)}}}});
  make_cards(specs);
  // With the folders set, a refused save can only be due to the damage.
  backups();
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.kind);
    const std::string path = dir_.file(std::string(d.kind) + ".mcd");
    const std::vector<uint8_t> before = read_file(path);
    // A damaged card still opens, so that its pane can show what is wrong.
    ASSERT_EQ(send(VantraCardOp_Open, 1, path), 1) << error_;
    const VantraCardView& v = view(1);
    EXPECT_EQ(v.valid != 0, d.valid);
    EXPECT_EQ(v.structure_ok, 0);
    // The error may be null, and a std::string must not be built from null.
    EXPECT_THAT(std::string(v.error ? v.error : ""), HasSubstr(d.says));
    for (VantraCardOp op : {VantraCardOp_Delete, VantraCardOp_Save, VantraCardOp_Export, VantraCardOp_Import}) {
      EXPECT_EQ(send(op, 1, dir_.file("out.mcs"), 0), 0) << op;
      // The same message for each operation shows that the damage is checked before the path, the
      // index or the backups matter.
      EXPECT_THAT(error_, HasSubstr("has errors"));
    }
    EXPECT_EQ(read_file(path), before);
  }
  // A name with control bytes is shown with them replaced.
  const std::string odd = dir_.file("odd.mcd");
  ASSERT_EQ(send(VantraCardOp_Open, 1, odd), 1) << error_;
  // The escape and bell bytes each become a question mark; printable characters, the slashes and
  // dots among them, stay as they are.
  EXPECT_STREQ(view(1).saves[0].file_name, "BI?[31m?/../x");
}

}  // namespace

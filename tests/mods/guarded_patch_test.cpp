// Guarded byte patches: single-patch operations and the nested registry.
#include "mods/guarded_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Applies byte patches to plain arrays and checks, step by step, the returned code, the counters
// in the record and the bytes left in memory. Single-patch calls work on the fixture's record
// directly, while suspend, resume and revert-all act through the registry. That registry outlives
// a test, so the teardown empties it before the next one starts.
const uint8_t kOld[4] = {1, 2, 3, 4};
const uint8_t kNew[4] = {9, 8, 7, 6};

class Guarded : public ::testing::Test {
 protected:
  // Offsets 2 to 5 hold kOld, the run that p guards, so memory[3] is the second byte of the patch
  // and memory[4] the third.
  uint8_t memory[16] = {0, 0, 1, 2, 3, 4};
  GuardedPatch p;
  void SetUp() override { ASSERT_EQ(guarded_patch_init(&p, "test", memory + 2, 4, kOld, kNew), 0); }
  // Taking entry 0 again and again empties the registry, because an unregister moves the last
  // entry into the freed place.
  void TearDown() override {
    while (guarded_patch_registered_count()) guarded_patch_unregister(guarded_patch_registered_at(0));
    guarded_patch_revert_all();
  }
  bool holds(const uint8_t* bytes) { return std::memcmp(memory + 2, bytes, 4) == 0; }
};

TEST_F(Guarded, ApplyRevertVerify) {
  // The codes index the names listed in InvalidRecords: 1 is already-applied, 2 not-applied, 3
  // expected-mismatch, 4 patch-mismatch.
  EXPECT_EQ(guarded_patch_verify(&p), 0);
  EXPECT_EQ(guarded_patch_revert(&p), 2);
  EXPECT_EQ(guarded_patch_apply(&p), 0);
  EXPECT_TRUE(holds(kNew));
  EXPECT_EQ(guarded_patch_apply(&p), 1);
  EXPECT_TRUE(holds(kNew));
  EXPECT_EQ(p.apply_count, 1u);
  EXPECT_EQ(guarded_patch_verify(&p), 0);
  memory[3] = 0x55;  // someone else writes into the patched run
  EXPECT_EQ(guarded_patch_verify(&p), 4);
  EXPECT_EQ(guarded_patch_revert(&p), 4);
  EXPECT_TRUE(holds(kOld)) << "revert restores the expected bytes anyway";
  EXPECT_EQ(p.status, 4u);
  // The failed verify and the revert over foreign bytes counted one each; the refused apply below
  // makes it three.
  EXPECT_EQ(p.mismatch_count, 2u);
  memory[4] = 0;
  EXPECT_EQ(guarded_patch_apply(&p), 3);
  EXPECT_EQ(memory[4], 0) << "nothing written on a mismatch";
  EXPECT_EQ(p.mismatch_count, 3u);
  EXPECT_STREQ(guarded_patch_status_name(int(p.status)), "expected-mismatch");
}

TEST_F(Guarded, InvalidRecords) {
  GuardedPatch q;
  EXPECT_EQ(guarded_patch_init(&q, nullptr, memory, 0, kOld, kNew), 5);
  EXPECT_EQ(guarded_patch_init(&q, nullptr, memory, 257, kOld, kNew), 5);
  EXPECT_EQ(guarded_patch_init(&q, nullptr, nullptr, 4, kOld, kNew), 5);
  EXPECT_EQ(guarded_patch_init(nullptr, nullptr, memory, 4, kOld, kNew), 5);
  EXPECT_EQ(guarded_patch_apply(nullptr), 5);
  EXPECT_EQ(guarded_patch_register(&q), 5);
  std::vector<uint8_t> big(256, 0), repl(256, 1);
  // 256 bytes is the longest run accepted, as 0 and 257 were refused above. The null name is
  // replaced by a default.
  EXPECT_EQ(guarded_patch_init(&q, nullptr, big.data(), 256, big.data(), repl.data()), 0);
  EXPECT_STREQ(q.name, "guarded_patch");
  const char* names[] = {"ok",      "already-applied", "not-applied", "expected-mismatch", "patch-mismatch",
                         "invalid", "registry-full"};
  for (int i = 0; i < 7; i++) EXPECT_STREQ(guarded_patch_status_name(i), names[i]);
  EXPECT_STREQ(guarded_patch_status_name(7), "unknown");
}

TEST_F(Guarded, NestedSuspendAndResume) {
  ASSERT_EQ(guarded_patch_register(&p), 0);
  // Registering a patch twice succeeds but keeps one entry.
  ASSERT_EQ(guarded_patch_register(&p), 0);
  EXPECT_EQ(guarded_patch_registered_count(), 1);
  ASSERT_EQ(guarded_patch_apply(&p), 0);
  guarded_patch_resume_all();  // at depth 0: nothing
  EXPECT_TRUE(holds(kNew));
  guarded_patch_suspend_all();
  guarded_patch_suspend_all();
  EXPECT_TRUE(holds(kOld));
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(kOld)) << "one resume of two";
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(kNew));
  // Changed while suspended: the patch is dropped and the bytes left alone.
  guarded_patch_suspend_all();
  // The run now starts with 0x77 where 1 is expected, so resuming must not write the new bytes.
  memory[2] = 0x77;
  guarded_patch_resume_all();
  EXPECT_EQ(memory[2], 0x77);
  EXPECT_EQ(p.applied, 0u);
  EXPECT_EQ(p.status, 3u);
  // Revert-all puts every live patch back.
  memory[2] = 1;
  ASSERT_EQ(guarded_patch_apply(&p), 0);
  guarded_patch_suspend_all();
  guarded_patch_revert_all();
  EXPECT_TRUE(holds(kOld));
  EXPECT_EQ(p.applied, 0u);
  EXPECT_EQ(p.suspended, 0u);
  EXPECT_EQ(guarded_patch_registered_count(), 1);
}

TEST_F(Guarded, RegistryHoldsSixtyFour) {
  std::vector<GuardedPatch> many(65);
  // Each patch covers one byte of value 1, which matches the first byte of kOld.
  std::vector<uint8_t> bytes(65, 1);
  for (int i = 0; i < 64; i++) {
    ASSERT_EQ(guarded_patch_init(&many[size_t(i)], nullptr, &bytes[size_t(i)], 1, kOld, kNew), 0);
    ASSERT_EQ(guarded_patch_register(&many[size_t(i)]), 0) << i;
  }
  ASSERT_EQ(guarded_patch_init(&many[64], nullptr, &bytes[64], 1, kOld, kNew), 0);
  EXPECT_EQ(guarded_patch_register(&many[64]), 6);
  guarded_patch_unregister(&many[0]);
  EXPECT_EQ(guarded_patch_registered_count(), 63);
  EXPECT_EQ(guarded_patch_registered_at(0), &many[63]) << "the last entry takes the freed place";
  EXPECT_EQ(guarded_patch_registered_at(63), nullptr);
  EXPECT_EQ(guarded_patch_registered_at(-1), nullptr);
}

}  // namespace

// The match session in one process against a peer of ours on loopback: late
// inputs that differ from the guess roll the game back while the audio thread
// plays (also run under ThreadSanitizer), and peer data that is malformed,
// for another seat or out of range is dropped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host_audio.h"
#include "runtime/rtl_audio.h"
#include "tests/support/netplay_fake_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace w = snes_net_wire;
using netplay_fake::Peer;

// Runs a host session and a scripted peer in one thread, so nothing moves unless a test calls both
// peer.service and snes_netplay_pump in turn. Most tests build a machine from the pads ROM first,
// because that yields the hash the session is started with. Where a match is meant to run, the
// test then waits for the running state and steps frames itself, watching the tick, the admit poll
// or the rollback counters. Session state is process-wide, so tests that start a session shut it
// down before they finish.
std::vector<uint8_t> pads_rom() {
  std::vector<uint8_t> rom = ardenfall_test::read_file(ardenfall_test::test_rom("netplay_pads.sfc"));
  // A fatal assertion cannot be used in a function that returns a value, so callers check for an
  // empty vector themselves.
  EXPECT_EQ(rom.size(), 0x8000u) << "the test ROM netplay_pads.sfc is missing";
  return rom;
}

TEST(NetplaySession, RollbacksWhileTheAudioThreadPlays) {
  // Created before the audio thread starts and destroyed only after it has been joined.
  ASSERT_TRUE(HostCreateApuLock());
  std::vector<uint8_t> rom = pads_rom();
  ASSERT_FALSE(rom.empty());
  uint8_t sha[32];
  ASSERT_TRUE(netplay_fake::make_machine(rom, sha));
  RtlSetAudioOutputRate(48000);
  const int port = netplay_fake::free_udp_port();
  ASSERT_GT(port, 0);
  const int delay = 2;
  ASSERT_EQ(netplay_fake::start_host_session(port, delay, true, sha), 0) << snes_netplay_error_code();
  Peer peer(port, delay, true, sha);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(netplay_fake::wait_running(peer)) << snes_netplay_error_code();

  std::atomic<bool> done{false};
  std::thread audio([&] {
    // 800 stereo frames take 1600 samples, a sixtieth of a second at 48000 Hz.
    std::vector<int16_t> buf(800 * 2);
    while (!done.load()) {
      RtlRenderAudio(buf.data(), 800, 2);
      std::this_thread::yield();
    }
  });
  // Seat 2's inputs arrive five frames late and change every few frames, so
  // the held guess is often wrong.
  auto value = [](uint32_t f) { return uint16_t((f / 3) % 2 ? 0x080 : 0x100); };
  // The round limit turns a stalled session into a failed expectation instead of a hang. No fatal
  // assertion may be placed before the join, since returning early would destroy a running
  // std::thread and terminate the process.
  for (int round = 0; round < 100000 && snes_netplay_sim_tick() < 150 && !snes_netplay_ended(); ++round) {
    peer.service();
    snes_netplay_pump();
    // The test avoids unsigned wrap at the start: tick 4 gives 0, tick 20 gives 15.
    uint32_t late = snes_netplay_sim_tick() > 5 ? snes_netplay_sim_tick() - 5 : 0;
    if (late > uint32_t(delay)) {
      // Each packet repeats earlier inputs. At late 15 it covers frames 3 to 15, and at late 60 it
      // covers 20 to 60, 41 values.
      uint32_t first = late > 40 ? late - 40 : delay + 1;
      std::vector<uint16_t> v;
      // The pattern flips every three frames: 3 to 5 give 0x080, 6 to 8 give 0x100.
      for (uint32_t f = first; f <= late; ++f) v.push_back(value(f));
      peer.send_inputs(first, v, late);
    }
    if (!snes_netplay_run_frame(0)) usleep(200);
  }
  done.store(true);
  audio.join();
  EXPECT_FALSE(snes_netplay_ended()) << snes_netplay_error_code();
  EXPECT_GE(snes_netplay_sim_tick(), 150u);
  EXPECT_GT(snes_netplay_rollback_count(), 10u);
  // With inputs five frames behind, a rollback must average at least four frames; 11 rollbacks
  // need 44 or more.
  EXPECT_GE(snes_netplay_rollback_frames(), 4 * snes_netplay_rollback_count());
  snes_netplay_shutdown();
  HostDestroyApuLock();
}

TEST(NetplaySession, MalformedForeignAndOutOfRangeInputsAreDropped) {
  std::vector<uint8_t> rom = pads_rom();
  ASSERT_FALSE(rom.empty());
  uint8_t sha[32];
  ASSERT_TRUE(netplay_fake::make_machine(rom, sha));
  const int port = netplay_fake::free_udp_port();
  const int delay = 1;
  // Delay-sync: frame 2 may run only once seat 2's input for it is taken.
  ASSERT_EQ(netplay_fake::start_host_session(port, delay, false, sha), 0) << snes_netplay_error_code();
  Peer peer(port, delay, false, sha);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(netplay_fake::wait_running(peer)) << snes_netplay_error_code();
  ASSERT_EQ(snes_netplay_run_frame(0), 1);  // frame 1 carries no input
  // Services both ends for at least 50 ms. Without this wait, a poll result of 0 could just mean
  // that the packet had not arrived yet.
  auto settle = [&] {
    for (int i = 0; i < 50; ++i) {
      peer.service();
      snes_netplay_pump();
      usleep(1000);
    }
  };
  settle();
  // Baseline: frame 2 is already held back before any bad packet is sent.
  EXPECT_EQ(snes_netplay_poll_admit(), 0);

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  w::InputHeader h{w::kInput, 1, 1, 0, 2, 1};
  auto packet = [&](w::InputHeader x, size_t extra) {
    std::vector<uint8_t> p(sizeof x + extra, 0x11);
    std::memcpy(p.data(), &x, sizeof x);
    return p;
  };
  // Each copy changes a single field, so a rejection can be traced to that field.
  w::InputHeader seat1 = h, seat7 = h, none = h, many = h, zero_frame = h;
  seat1.slot = 0;       // the host's own seat, from seat 2's connection
  seat7.slot = 7;       // no such seat in a match of two
  none.count = 0;
  many.count = 65;
  zero_frame.first_frame = 0;
  // An input takes two bytes, so the payload of 130 matches a count of 65 and only the count
  // itself is at fault. The short and long entries keep a good header and miss the size by one
  // byte.
  const Bad bad[] = {
      {"another seat", packet(seat1, 2)},
      {"out of range", packet(seat7, 2)},
      {"no inputs", packet(none, 0)},
      {"too many inputs", packet(many, 130)},
      {"frame 0", packet(zero_frame, 2)},
      {"short", packet(h, 1)},
      {"long", packet(h, 3)},
      {"header only", std::vector<uint8_t>(sizeof h - 1, w::kInput)},
      {"a check of the wrong size", std::vector<uint8_t>{w::kCheck, 1, 0}},
      {"an end of the wrong size", std::vector<uint8_t>{w::kEnd, 1, w::kReasonDesync}},
      {"unknown type", std::vector<uint8_t>{0x1e, 1, 2, 3}},
      {"empty", std::vector<uint8_t>{}},
  };
  for (const Bad& b : bad) {
    peer.send(b.bytes.data(), b.bytes.size(), w::kChannelInput, true);
    settle();
    EXPECT_EQ(snes_netplay_poll_admit(), 0) << b.what;
    EXPECT_FALSE(snes_netplay_ended()) << b.what << ": " << snes_netplay_error_code();
  }
  // A valid input for frame 2 must now be admitted, which shows that the session survived the bad
  // packets and was not simply stuck.
  peer.send_inputs(2, {0x100}, 2);
  settle();
  EXPECT_EQ(snes_netplay_poll_admit(), 1);
  EXPECT_EQ(snes_netplay_run_frame(0), 1);
  snes_netplay_shutdown();
}

TEST(NetplaySession, TicketFromTheEnvironment) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {{"00112233445566778899aabbccddeeff", true}, {"00112233445566778899AABBCCDDEEFF", true},
               {"00112233445566778899aabbccddeef", false}, {"00112233445566778899aabbccddeeff0", false},
               {"0011223344556677889Xaabbccddeeff", false}, {"", false}};
  for (const Case& c : cases) {
    setenv("SNES_NET_TICKET", c.value, 1);
    SnesNetplayConfig config;
    // Defaults are loaded for each case, so bytes from an accepted ticket cannot carry over into
    // the next one.
    snes_netplay_config_defaults(&config);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_netplay_ticket_from_env(&config), c.ok) << c.value;
    testing::internal::GetCapturedStderr();
    if (c.ok) {
      // Each pair of hex digits becomes one byte: the sixth pair, 55, lands in ticket[5].
      EXPECT_EQ(config.ticket[0], 0x00) << c.value;
      EXPECT_EQ(config.ticket[5], 0x55) << c.value;
      EXPECT_EQ(config.ticket[15], 0xff) << c.value;
    } else {
      // A refused ticket must leave no partial result, even when nine good pairs come before the
      // bad digit X.
      for (uint8_t b : config.ticket) EXPECT_EQ(b, 0) << c.value;
    }
  }
  // The environment outlives the test, so the variable is removed for whatever runs next in this
  // process.
  unsetenv("SNES_NET_TICKET");
}

TEST(NetplaySession, TheIceTransportIsRefusedAtOnce) {
  std::vector<uint8_t> rom = pads_rom();
  ASSERT_FALSE(rom.empty());
  uint8_t sha[32];
  ASSERT_TRUE(netplay_fake::make_machine(rom, sha));
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.transport = 1;
  snes_netplay_set_rom_sha256(sha);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_netplay_start(&c), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(snes_netplay_error_code(), "transport_unavailable");
  EXPECT_STREQ(snes_netplay_error_sentence(),
               "Online transport could not start. This build must include ICE/NAT traversal.");
  EXPECT_EQ(snes_netplay_menu_open(), 0);
  snes_netplay_shutdown();
}

TEST(NetplaySession, PeersRunningDifferentModSetsEndBeforeTheFirstFrame) {
  std::vector<uint8_t> rom = pads_rom();
  ASSERT_FALSE(rom.empty());
  uint8_t sha[32];
  ASSERT_TRUE(netplay_fake::make_machine(rom, sha));
  uint8_t ours[32], theirs[32];
  std::memset(ours, 0x11, sizeof ours);
  std::memset(theirs, 0x11, sizeof theirs);
  // The digests differ only in their last byte, so a comparison that stopped early would miss it.
  theirs[31] = 0x12;
  snes_netplay_set_mods_sha256(ours);
  const int port = netplay_fake::free_udp_port();
  ASSERT_GT(port, 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(netplay_fake::start_host_session(port, 2, true, sha), 0) << snes_netplay_error_code();
  Peer peer(port, 2, true, sha);
  peer.set_mods_sha256(theirs);
  ASSERT_TRUE(peer.ok());
  for (int i = 0; i < 5000 && !snes_netplay_ended(); ++i) {
    peer.service();
    snes_netplay_pump();
    usleep(1000);
  }
  // The host has already ended, but its refusal may still be on the way, so the peer alone is
  // serviced for a while longer.
  for (int i = 0; i < 200 && !peer.refused_reason(); ++i) {
    peer.service();
    usleep(1000);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(snes_netplay_ended());
  EXPECT_STREQ(snes_netplay_error_code(), "mods_mismatch") << err;
  EXPECT_STREQ(snes_netplay_error_sentence(),
               "The players run different mods. Rejoin the lobby so everyone runs the host's mods.");
  EXPECT_EQ(snes_netplay_sim_tick(), 0u) << "no frame ran";
  EXPECT_FALSE(peer.welcomed());
  EXPECT_EQ(peer.refused_reason(), w::kReasonModsMismatch);
  snes_netplay_shutdown();
  // Puts an all-zero digest back so that this test's mod set does not reach later sessions in the
  // process.
  uint8_t none[32] = {};
  snes_netplay_set_mods_sha256(none);
}

}  // namespace

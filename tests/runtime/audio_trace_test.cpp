// Audio trace counters, event rings, the statistics line, the WAV dump (read
// back by python's wave module) and the inert PPU/DMA trace.
// Each case runs in a process of its own: the state under test is
// process-wide and read once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/audio_trace.h"
#include "runtime/ppu_dma_trace.h"
#include "tests/support/test_support.h"

namespace {

// Drives the audio trace through its recording hooks, with no emulator behind them, and checks
// what the counters, event rings and dumps report afterwards. A case feeds in samples, register
// writes, port traffic or consume calls, then reads the result back through stats() or one of the
// copy functions. Events are addressed by a running total, so a reader passes the total it has
// already seen and gets what came later. Exact expectations such as four produced samples hold
// because no earlier case has touched the counters.
AudioTraceStats stats() {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  return s;
}

// The buffer is as large as the whole ring and is then cut to the number copied, so size() on the
// result is the event count itself.
std::vector<AudioTraceEvent> events_since(uint64_t from) {
  std::vector<AudioTraceEvent> out(kAudioTraceEventRing);
  uint32_t n = audio_trace_copy_events(from, uint32_t(out.size()), out.data(), nullptr);
  out.resize(n);
  return out;
}

TEST(AudioTrace, DroppedRunsAreOneEventUntilSomethingElseHappens) {
  ardenfall_test::in_fresh_process([&] {
    // Taken before the first hook, so that only events caused below are compared.
    uint64_t e0 = stats().events;
    audio_trace_on_sample(1, 1, true, 8192);
    audio_trace_on_sample(2, 2, true, 8192);
    audio_trace_on_sample(3, 3, true, 8192);
    // The register write ends the run of three, so the next dropped sample opens a new event with
    // aux 1 instead of raising the first to 4.
    audio_trace_on_reg_write(0x0C, 0x7F);
    audio_trace_on_sample(4, 4, true, 8192);
    std::vector<AudioTraceEvent> ev = events_since(e0);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, kAudioEventDropRun);
    EXPECT_EQ(ev[0].aux, 3u);
    EXPECT_EQ(ev[1].kind, kAudioEventRegWrite);
    EXPECT_EQ(ev[1].reg_or_port, 0x0C);
    EXPECT_EQ(ev[1].value, 0x7F);
    EXPECT_EQ(ev[2].kind, kAudioEventDropRun);
    EXPECT_EQ(ev[2].aux, 1u);
    AudioTraceStats s = stats();
    // Runs and samples are counted apart: 3 + 1 drops make two runs. A dropped sample still counts
    // as produced.
    EXPECT_EQ(s.drop_runs, 2u);
    EXPECT_EQ(s.dropped, 4u);
    EXPECT_EQ(s.produced, 4u);
    EXPECT_EQ(s.high_water, 8192u);
  });
}

TEST(AudioTrace, AudibleDropsAreOutsidePlusMinus256) {
  ardenfall_test::in_fresh_process([&] {
    audio_trace_on_sample(300, 0, true, 1);
    // Both channels sit exactly on the limit and don't count. In the other two calls a single
    // channel beyond it is enough, which gives 2.
    audio_trace_on_sample(256, -256, true, 1);
    audio_trace_on_sample(0, -257, true, 1);
    EXPECT_EQ(stats().dropped_audible, 2u);
  });
}

TEST(AudioTrace, KeyOnCountsNonZeroWritesOfRegister4C) {
  ardenfall_test::in_fresh_process([&] {
    audio_trace_on_reg_write(0x4C, 0);
    // Of the three writes only this one is a key-on: the one before has value 0 and the one after
    // goes to 0x5C.
    audio_trace_on_reg_write(0x4C, 1);
    audio_trace_on_reg_write(0x5C, 1);
    AudioTraceStats s = stats();
    EXPECT_EQ(s.reg_writes, 3u);
    EXPECT_EQ(s.keyon_writes, 1u);
  });
}

TEST(AudioTrace, ConsumeQuantumStartsAt534) {
  ardenfall_test::in_fresh_process([&] {
    EXPECT_EQ(audio_trace_consume_quantum(), 534u);
    // A request of 100 leaves the quantum at 534, while the later one of 800 replaces it. Both add
    // to consumed, 100 + 800 = 900.
    audio_trace_on_consume(0, 100, 50);
    EXPECT_EQ(audio_trace_consume_quantum(), 534u);
    audio_trace_on_consume(100, 800, 50);
    EXPECT_EQ(audio_trace_consume_quantum(), 800u);
    AudioTraceStats s = stats();
    EXPECT_EQ(s.consume_calls, 2u);
    EXPECT_EQ(s.consumed, 900u);
    EXPECT_EQ(s.occupancy, 50u);
  });
}

TEST(AudioTrace, SpcPollingLogsOneReadUntilTheCpuWritesAgain) {
  ardenfall_test::in_fresh_process([&] {
    uint64_t total0 = 0;
    // With room for zero events and no buffer, the call only reports the running total, which
    // serves as the start for the later copy.
    audio_trace_copy_port_events(0, 0, nullptr, nullptr, &total0);
    audio_trace_on_cpu_port_write(0, 0xCC);
    audio_trace_on_cpu_port_apply(0, 0xCC);
    for (int i = 0; i < 10; ++i) audio_trace_on_spc_port_read(0, 0xCC);
    // Applying the same value again is enough to make the next read logged; the byte need not
    // change.
    audio_trace_on_cpu_port_apply(0, 0xCC);
    audio_trace_on_spc_port_read(0, 0xCC);
    std::vector<AudioTracePortEvent> pe(16);
    uint64_t total = 0;
    uint32_t n = audio_trace_copy_port_events(total0, 16, pe.data(), nullptr, &total);
    // Write, apply, first read, apply, read: nine of the ten reads in the loop leave no event.
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(total, total0 + 5);
    EXPECT_EQ(pe[0].kind, kAudioEventCpuWrite);
    EXPECT_EQ(pe[1].kind, kAudioEventCpuApply);
    EXPECT_EQ(pe[2].kind, kAudioEventSpcRead);
    EXPECT_EQ(pe[3].kind, kAudioEventCpuApply);
    EXPECT_EQ(pe[4].kind, kAudioEventSpcRead);
    EXPECT_EQ(pe[4].value, 0xCC);
    AudioTraceStats s = stats();
    // The read counter still takes in all 10 + 1 reads; only the log is thinned.
    EXPECT_EQ(s.spc_port_reads, 11u);
    EXPECT_EQ(s.spc_port_reads_logged, 2u);
    // The second apply to port 0 is no overrun because the SPC had read the first one.
    EXPECT_EQ(s.port_overruns[0], 0u);
    // A second non-zero write applied before the SPC read the first overruns.
    audio_trace_on_cpu_port_apply(1, 5);
    audio_trace_on_cpu_port_apply(1, 6);
    EXPECT_EQ(stats().port_overruns[1], 1u);
  });
}

TEST(AudioTrace, PortEventsGetTheBeamProbesPosition) {
  ardenfall_test::in_fresh_process([&] {
    // The probe returns a fixed position that is easy to recognise in the event. It captures
    // nothing, so it can be passed as a plain function pointer.
    audio_trace_set_beam_probe([](uint16_t* line, uint16_t* clock, uint64_t, uint64_t) {
      *line = 100;
      *clock = 200;
    });
    audio_trace_on_spc_port_write(2, 0x42);
    audio_trace_on_spc_port_write(2, 0x42);  // unchanged: not logged
    AudioTracePortEvent e;
    uint64_t total = 0;
    audio_trace_copy_port_events(0, 0, nullptr, nullptr, &total);
    // A total of 1 after two writes shows that the repeated value was skipped.
    ASSERT_EQ(total, 1u);
    ASSERT_EQ(audio_trace_copy_port_events(0, 1, &e, nullptr, nullptr), 1u);
    EXPECT_EQ(e.scanline, 100);
    EXPECT_EQ(e.hclock, 200);
    EXPECT_EQ(e.port, 2);
    EXPECT_EQ(e.kind, kAudioEventSpcWrite);
    audio_trace_set_beam_probe(nullptr);
  });
}

// Time in nanoseconds for fake_clock(), kept at namespace scope because the clock hook is a plain
// function without a context argument.
uint64_t g_fake_ns = 0;
uint64_t fake_clock() { return g_fake_ns; }

TEST(AudioTrace, StatisticsLineEverySecondOnStderr) {
  ardenfall_test::in_fresh_process([&] {
    // Must be set before the first hook runs, as the setting is read once.
    setenv("ZOVOROROVU_AUDIO_STATS", "1", 1);
    audio_trace_set_clock_for_test(fake_clock);
    g_fake_ns = 5000ull * 1000000;
    testing::internal::CaptureStderr();
    audio_trace_on_sample(0, 0, false, 10);  // first snapshot, header, line
    g_fake_ns += 500ull * 1000000;
    audio_trace_on_sample(0, 0, false, 11);  // half a second: nothing
    // The clock now stands at 5000 + 500 + 600 = 6100 ms, 1100 ms after the first line, so a
    // second one is due.
    g_fake_ns += 600ull * 1000000;
    audio_trace_on_sample(0, 0, false, 12);  // one more line
    std::string err = testing::internal::GetCapturedStderr();
    size_t header = err.find("# ms produced consumed");
    ASSERT_NE(header, std::string::npos) << err;
    EXPECT_EQ(err.find("# ms", header + 1), std::string::npos);
    EXPECT_NE(err.find("\n5000 1 0 0 0 0 0 0 10 10 0 0 0 0\n"), std::string::npos) << err;
    // The counts are running totals, not per line: 3 includes the sample at 5500 ms that printed
    // nothing. The leading newline in the pattern pins the match to the start of a line.
    EXPECT_NE(err.find("\n6100 3 0 0 0 0 0 0 12 12 0 0 0 0\n"), std::string::npos) << err;
    AudioTraceSnapshot snaps[4];
    // Snapshots go with the printed lines, so three samples leave two.
    ASSERT_EQ(audio_trace_copy_snaps(0, 4, snaps, nullptr), 2u);
    EXPECT_EQ(snaps[1].wall_ms, 6100u);
    EXPECT_EQ(snaps[1].produced, 3u);
    audio_trace_set_clock_for_test(nullptr);
  });
}

// Returns channels, bytes per sample, rate, frame count, the first sample of the first frame
// (left) and the last sample of the last frame (right), ending in print's newline. The path
// travels as an argument, so it needs no quoting in the script.
std::string wav_info(const std::string& path) {
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import sys,wave\n"
       "w=wave.open(sys.argv[1],'rb')\n"
       "f=w.readframes(w.getnframes())\n"
       "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes(),"
       "int.from_bytes(f[0:2],'little',signed=True),int.from_bytes(f[-2:],'little',signed=True))\n",
       path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(AudioTrace, WavDumpOfTheFirstThousandFrames) {
  ardenfall_test::in_fresh_process([&] {
    // Left counts up and right counts down, so the ends of the file identify both channel order
    // and frame order: 0 first, -999 last.
    for (int i = 0; i < 1000; ++i) audio_trace_on_sample(int16_t(i), int16_t(-i), false, 0);
    ardenfall_test::TempDir dir;
    uint64_t first = 99, count = 99;
    // A start of ~0 with a count of 0 asks for everything the ring still holds.
    ASSERT_EQ(audio_trace_dump_wav(dir.file("a.wav").c_str(), ~0ull, 0, &first, &count), 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(wav_info(dir.file("a.wav")), "2 2 32040 1000 0 -999\n");
  });
}

TEST(AudioTrace, WavDumpKeepsTheLast65536Frames) {
  ardenfall_test::in_fresh_process([&] {
    // The mask keeps the left value within a positive int16_t while it still tells nearby frames
    // apart.
    for (int i = 0; i < 100000; ++i) audio_trace_on_sample(int16_t(i & 0x3FFF), 7, false, 0);
    ardenfall_test::TempDir dir;
    uint64_t first = 0, count = 0;
    ASSERT_EQ(audio_trace_dump_wav(dir.file("b.wav").c_str(), ~0ull, 0, &first, &count), 0u);
    // 100000 - 65536 = 34464 is the oldest frame left; its left sample is 34464 & 0x3FFF = 1696.
    EXPECT_EQ(first, 34464u);
    EXPECT_EQ(count, 65536u);
    EXPECT_EQ(wav_info(dir.file("b.wav")), "2 2 32040 65536 " + std::to_string(34464 & 0x3FFF) + " 7\n");
    // A start inside the ring and a count.
    ASSERT_EQ(audio_trace_dump_wav(dir.file("c.wav").c_str(), 99990, 100, &first, &count), 0u);
    EXPECT_EQ(first, 99990u);
    // Frames 99990 to 99999 are all that exist from there, so the 100 asked for shrink to 10.
    EXPECT_EQ(count, 10u);
  });
}

TEST(AudioTrace, WavDumpFailuresReportNothingWritten) {
  ardenfall_test::in_fresh_process([&] {
    // Non-zero at the start, so the zeros below prove that a failed dump overwrites both.
    uint64_t first = 5, count = 5;
    EXPECT_EQ(audio_trace_dump_wav("", ~0ull, 0, &first, &count), 0xFFFFFFFFu);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(count, 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio_trace_dump_wav("/nonexistent-dir/x.wav", ~0ull, 0, &first, &count), 0xFFFFFFFFu);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("audio_trace_dump_wav: cannot open /nonexistent-dir/x.wav"),
              std::string::npos);
  });
}

TEST(PpuDmaTrace, IsInert) {
  ardenfall_test::in_fresh_process([&] {
    ppudma_record_dma(0, 0, 0x7E, 0x1000, 0x18, 100);
    ppudma_frame_snapshot(1);
    EXPECT_EQ(ppudma_frame_count(), 0);
    EXPECT_EQ(ppudma_dma_count(), 0);
    EXPECT_EQ(ppudma_frame_at(0), nullptr);
    // Preset to 7 to show that the call writes it even when there is nothing to collect.
    int evicted = 7;
    EXPECT_EQ(ppudma_dma_collect(1, nullptr, 10, &evicted), 0);
    EXPECT_EQ(evicted, 0);
    ardenfall_test::TempDir dir;
    FILE* f = std::fopen(dir.file("j").c_str(), "w");
    ppudma_dump_json(f);
    // Closing flushes the buffered text, which must happen before the file is read back.
    std::fclose(f);
    // The text is a run of members, each with a trailing comma, to be placed inside a larger JSON
    // object; it isn't a complete document.
    EXPECT_EQ(ardenfall_test::read_text(dir.file("j")),
              "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
              "  \"wram_probes\": {\"disabled\":true},\n"
              "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
  });
}

}  // namespace

// DSP-1: the uPD77C25 signal processor of the NEC DSP boards, running the
// player's own 8,192-byte firmware image (2,048 24-bit program words, 1,024
// 16-bit data-ROM words) one instruction per DSP cycle at 7.6 MHz against the
// 21,477,272 Hz master clock. The S-CPU talks to it through an 8/16-bit host
// port (data and status registers). A high-level emulation of the firmware's
// commands (dsp1_hle_*) can serve the port instead; which one runs is fixed
// by the build (ZOVOROROVU_DSP1_IMPL).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct StateStream;

constexpr uint32_t kDsp1FirmwareBytes = 8192;
constexpr uint32_t kDsp1ProgramWords = 2048;
constexpr uint32_t kDsp1DataRomWords = 1024;
constexpr uint32_t kDsp1DataRamWords = 256;
constexpr uint64_t kDsp1CyclesPerSecond = 7600000;
constexpr uint64_t kDsp1MasterClocksPerSecond = 21477272;

// The register block of the snapshot.
struct Dsp1Regs {
  uint16_t stack[16];
  uint16_t pc;  // 11 bits
  uint16_t rp;  // 10 bits
  uint16_t dp;  // 8 bits: DPH (7-4), DPL (3-0)
  uint8_t sp;   // 4 bits
  uint8_t pad0;
  uint16_t si, so;
  int16_t k, l, m, n;
  uint16_t a, b, tr, trb, dr;
  uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm;
  uint8_t siAck, soAck;
  uint8_t pad1;
};
static_assert(sizeof(Dsp1Regs) == 76);
static_assert(offsetof(Dsp1Regs, pc) == 32 && offsetof(Dsp1Regs, sp) == 38 && offsetof(Dsp1Regs, si) == 40);
static_assert(offsetof(Dsp1Regs, dr) == 60 && offsetof(Dsp1Regs, p0) == 62 && offsetof(Dsp1Regs, rqm) == 72);
static_assert(offsetof(Dsp1Regs, siAck) == 73 && offsetof(Dsp1Regs, soAck) == 74);

// Flag sets of accumulators A and B, in this order.
enum Dsp1Flag { kDsp1Ov0 = 0, kDsp1Ov1, kDsp1Z, kDsp1C, kDsp1S0, kDsp1S1 };

// What a successful parameter command ($02) leaves for project and raster.
struct Dsp1Projection {
  int16_t sinAas, cosAas, sinAzs, cosAzs;
  int16_t nx, ny, nz;
  int16_t gx, gy, gz;
  int16_t les, lesMant, lesExp;
  int16_t czMant, czExp;
  int16_t cosAzsLes;
  int16_t invCosMant, invCosExp;
  uint8_t ready;
  uint8_t pad[3];
};
static_assert(sizeof(Dsp1Projection) == 40);

// The command emulation's state: the last block of the snapshot.
struct Dsp1HleState {
  Dsp1Projection projection;
  uint16_t inputs[7];
  uint16_t outputs[4];
  uint8_t phase;  // 0 idle, 1 receiving, 2 sending, 3 stopped
  uint8_t command;
  uint8_t inputCount, outputCount;
  uint8_t inputBytes, outputBytes;
  uint8_t writeDuringOutput;
  uint8_t failedCommand;
  uint32_t latency;  // DSP cycles until RQM rises again
  uint16_t savedParameter[7];
  uint8_t stampValid;
  uint8_t pad[5];
  uint64_t lastAccessStamp;
};
static_assert(sizeof(Dsp1HleState) == 104);
static_assert(offsetof(Dsp1HleState, inputs) == 40 && offsetof(Dsp1HleState, phase) == 62);
static_assert(offsetof(Dsp1HleState, latency) == 72 && offsetof(Dsp1HleState, savedParameter) == 76);
static_assert(offsetof(Dsp1HleState, lastAccessStamp) == 96);
static_assert(std::endian::native == std::endian::little, "snapshot blocks are little-endian");

struct Dsp1HostLogEntry {
  uint64_t master;
  uint8_t byte;
  uint8_t write;
  uint8_t status;
  uint8_t phase;
  uint8_t command;
  uint8_t inputBytes;
  uint8_t outputBytes;
  uint8_t pad;
};

// A program word taken apart once, for the interpreter: rebuilt whenever the
// word in programRom differs from `word`.
struct Dsp1Decoded {
  uint32_t word;
  uint8_t kind;  // 0 OP, 1 RT, 2 JP, 3 LD
  uint8_t src, dst;
  uint8_t alu;  // 0 none, else function | P select << 4 | accumulator << 6
  uint8_t dpAdd, dpLowMask, dphXor, rpDec;
  uint16_t value;  // LD: the immediate; JP: the target
  uint16_t cond;   // JP
  uint8_t tail;    // OP/RT: DP, RP or the return to apply after the move
  uint8_t pad[3];
};

struct Dsp1 {
  uint32_t programRom[kDsp1ProgramWords];
  uint16_t dataRom[kDsp1DataRomWords];
  uint16_t dataRam[kDsp1DataRamWords];
  Dsp1Regs regs;
  uint8_t flagsA[6];
  uint8_t flagsB[6];
  uint32_t firmwareLoaded;
  uint32_t hleActive;
  uint32_t missingReports;
  char missingFolders[2100];  // what the missing-firmware message names
  uint32_t syncBusy;
  uint64_t lastSyncMaster;
  uint32_t clockRemainder;  // in 1/21,477,272 of a DSP cycle
  int64_t owedCycles;
  uint64_t instructionsExecuted, hostReads, hostWrites;
  uint64_t commandCounts[256];
  // Timing trace.
  uint64_t traceInstructionsAtTransfer;
  uint8_t traceCommand;
  uint16_t traceStage;
  uint16_t traceInputs[7];
  uint8_t traceInputCount;
  // Host log (command emulation).
  Dsp1HostLogEntry hostLog[32];
  uint64_t hostLogCount;
  Dsp1HleState hle;
  Dsp1Decoded decoded[kDsp1ProgramWords];
};

// Life cycle. dsp1_create takes the build's implementation;
// dsp1_create_with_implementation picks one (hle true: command emulation).
Dsp1* dsp1_create();
Dsp1* dsp1_create_with_implementation(bool hle);
void dsp1_destroy(Dsp1* dsp1);
void dsp1_reset(Dsp1* dsp1);
// Starts the DSP-1's reference clock at `master` (after a reset or a load:
// the time before belongs to nobody).
void dsp1_restart_clock(Dsp1* dsp1, uint64_t master);
// Looks for the firmware: the path in ZOVOROROVU_DSP1_ROM, then dsp1b.rom,
// dsp1.rom, dsp1.bin and the same three in firmware/, first in the folder of
// the ROM file `romPath`, then in `exeDir` (the executable's folder). Without
// one, the first sync tells the player once (log and notice handler).
bool dsp1_load_firmware(Dsp1* dsp1, const char* romPath, const char* exeDir = nullptr);
// Called once for a DSP-1 that the game runs without firmware, with a line
// short enough for the on-screen display (the log names both folders).
typedef void (*Dsp1NoticeFn)(const char* text);
void dsp1_set_notice_handler(Dsp1NoticeFn fn);
bool dsp1_load_firmware_file(Dsp1* dsp1, const char* path);
void dsp1_sync(Dsp1* dsp1, uint64_t masterClock);
uint8_t dsp1_read(Dsp1* dsp1, int selector);
void dsp1_write(Dsp1* dsp1, int selector, uint8_t value);
uint8_t dsp1_read_data_ram(Dsp1* dsp1, uint16_t address);
void dsp1_write_data_ram(Dsp1* dsp1, uint16_t address, uint8_t value);
void dsp1_saveload(Dsp1* dsp1, StateStream* stream);
const char* dsp1_build_implementation();

bool dsp1_firmware_loaded(const Dsp1* dsp1);
bool dsp1_hle_active(const Dsp1* dsp1);
bool dsp1_hle_failed(const Dsp1* dsp1);
uint8_t dsp1_hle_failed_command(const Dsp1* dsp1);
uint64_t dsp1_instructions_executed(const Dsp1* dsp1);
uint64_t dsp1_host_reads(const Dsp1* dsp1);
uint64_t dsp1_host_writes(const Dsp1* dsp1);
uint64_t dsp1_command_count(const Dsp1* dsp1, uint8_t command);
// Status register as the host reads it: RQM, USF1, USF0, DRS, DMA, DRC, SOC,
// SIC from bit 7 down.
uint8_t dsp1_status(const Dsp1* dsp1);

// Command emulation (dsp1_hle.cpp).
bool dsp1_hle_command_shape(uint8_t command, uint8_t* inputs, uint8_t* outputs);
bool dsp1_hle_execute_state(Dsp1Projection* projection, uint8_t command, const uint16_t inputs[], int inputCount,
                            uint16_t outputs[], int capacity, uint8_t* produced);
bool dsp1_hle_execute(uint8_t command, const uint16_t inputs[], int inputCount, uint16_t outputs[], int capacity,
                      uint8_t* produced);
void dsp1_hle_state_reset(Dsp1Projection* projection);
// DSP cycles from the last input byte to the result.
uint32_t dsp1_hle_latency(uint8_t command, const uint16_t inputs[7], const uint16_t lastParameter[7]);
// The fixed-point routines the commands are built from.
int16_t dsp1_hle_sin(int16_t angle);
int16_t dsp1_hle_cos(int16_t angle);
void dsp1_hle_inverse(int16_t mantissa, int16_t exponent, int16_t* mantissaOut, int16_t* exponentOut);

// The host port of the command emulation (called by dsp1_read/dsp1_write).
void dsp1_hle_port_reset(Dsp1* dsp1);
uint8_t dsp1_hle_port_read(Dsp1* dsp1);
void dsp1_hle_port_write(Dsp1* dsp1, uint8_t value);
void dsp1_hle_port_access(Dsp1* dsp1);  // latency ageing, on every host access
void dsp1_hle_port_cycles(Dsp1* dsp1, uint64_t cycles);
bool dsp1_hle_state_valid(const Dsp1HleState* state);

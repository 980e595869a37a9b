/* What a generated program and the runtime share, readable from C (the
 * generator writes C) and C++ (the runtime): the records of a program module,
 * the calls a generated SnesInit makes, and the record of the ROM it was
 * generated from. Everything here has C linkage; the layouts are pinned in
 * execution/program_module.h. */
#ifndef ARDENFALL_GENERATED_PROGRAM_H
#define ARDENFALL_GENERATED_PROGRAM_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct CpuState;
struct Snes;

typedef long (*GeneratedFn)(struct CpuState*);

/* One row of the dispatch table: a 24-bit PC and its entry per M/X pair. */
typedef struct DispatchEntry {
  uint32_t pc;               /* rows sorted ascending, unique */
  GeneratedFn entry[4];      /* index (flag_m << 1) | flag_x; null where not generated */
  uint8_t inline_arg_bytes;  /* bytes of inline arguments after a call to this PC */
} DispatchEntry;

/* A routine generated from work RAM, valid while its bytes hash as generated. */
typedef struct RamRoutineGuard {
  uint32_t pc;      /* bank $7E or $7F; rows sorted by pc */
  uint32_t length;  /* bytes hashed */
  uint32_t hash;    /* FNV-1a 32 of the bytes as generated */
} RamRoutineGuard;

typedef struct ProgramModule {
  const char* id;        /* nonempty */
  const void* reserved;  /* not read by the runtime */
  const DispatchEntry* dispatch;
  int32_t dispatch_count;
  const RamRoutineGuard* guards;
  int32_t guard_count;
  uint32_t rom_size; /* 0 = any */
  uint8_t rom_sha256[32];
} ProgramModule;

/* The ROM a program was generated from, as the generator saw it. */
typedef struct ZovororovuGeneratedRom {
  uint32_t size;        /* image bytes without a copier header */
  uint8_t sha256[32];   /* of that image */
  uint32_t crc32;
  char title[22];       /* internal header title, trimmed */
  int32_t is_game;      /* the generator took it for this game's ROM */
} ZovororovuGeneratedRom;

bool snes_program_module_register(const ProgramModule* module);
const ProgramModule* snes_program_module_find(const char* id);
void snes_program_module_select(const ProgramModule* module);

/* Creates and resets the machine for a ROM image (with or without a copier
 * header): work RAM cleared, the CPU at its power-on state, the cartridge
 * mapped from its header; null when the image is refused. */
struct Snes* RtlCreateMachineFromRom(const uint8_t* rom, size_t size);

/* Provided by the generated program, or by the setup build's own version,
 * which stops with the setup message. */
struct Snes* SnesInit(const uint8_t* rom, size_t size);

/* What the setup build's SnesInit tells the player after its first line, in
 * place of its general advice: the host sets it when it knows more (the
 * player came through the launcher, which could not offer "Generate &
 * rebuild"). Copied; null or empty restores the general advice. */
void snes_setup_build_set_advice(const char* advice);
const char* snes_setup_build_advice(void);
/* True in the setup build (its own SnesInit is linked), which can run
 * nothing that needs the game's code; an executable with a SnesInit that
 * creates the machine answers false. */
bool snes_setup_build(void);

/* Provided by the generated program; the runtime's default answers null (an
 * executable without generated code). */
const ZovororovuGeneratedRom* zovororovu_generated_rom(void);

#ifdef __cplusplus
}
#endif

#endif

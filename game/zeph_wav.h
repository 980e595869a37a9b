// The WAV files the game layer writes: 16-bit stereo PCM at the APU's
// 32,040 Hz behind the canonical 44-byte header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t kZephWavRate = 32040;

// The 44-byte header for `frames` stereo frames, little-endian.
void ZephWavHeader(uint8_t out[44], uint32_t frames);
// Writes that header to `file`.
void ZephWriteWavHeader(FILE* file, uint32_t frames);
// Publishes the header and the interleaved frames as `path` (through
// <path>.tmp and a rename); false on any failure.
bool ZephWriteWavFile(const char* path, const int16_t* frames, size_t count);

// The launcher's own SHA-256 (FIPS 180-4), independent of the host's.
#pragma once

#include <cstddef>
#include <cstdint>

void vantraui_sha256_compute(const void* data, size_t length, uint8_t out[32]);

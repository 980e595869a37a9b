// The launcher's own CRC-32 (reflected IEEE 802.3), independent of the host's.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t vantraui_crc32_compute(const void* data, size_t length);

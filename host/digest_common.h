// Pieces shared by the SHA-1 and SHA-256 implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace digest_detail {

inline uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The final one or two blocks: the 0 to 63 remaining bytes, 0x80, zeros, and
// the message length in bits as a big-endian 64-bit number.
template <typename State, typename Block>
void FinishBlocks(State* state, const uint8_t* rest, size_t rest_len, uint64_t total_len,
                  Block block) {
  uint8_t buf[128] = {};
  if (rest_len) memcpy(buf, rest, rest_len);
  buf[rest_len] = 0x80;
  size_t end = rest_len <= 55 ? 64 : 128;
  uint64_t bits = total_len * 8;
  for (int k = 0; k < 8; k++) buf[end - 1 - k] = uint8_t(bits >> (8 * k));
  block(state, buf);
  if (end == 128) block(state, buf + 64);
}

// Feeds the data to a stream record in place: whole blocks straight from the
// caller's buffer, the remainder kept in the record.
template <typename Stream, typename Block>
void StreamUpdate(Stream* s, const void* data, size_t length, Block block) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  s->length += length;
  if (s->partial_len && length) {
    size_t take = 64 - s->partial_len;
    if (take > length) take = length;
    memcpy(s->partial + s->partial_len, p, take);
    s->partial_len += uint32_t(take);
    p += take;
    length -= take;
    if (s->partial_len < 64) return;
    block(s->state, s->partial);
    s->partial_len = 0;
  }
  for (; length >= 64; p += 64, length -= 64) block(s->state, p);
  if (length) memcpy(s->partial, p, length);
  s->partial_len = uint32_t(length);
}

template <typename Stream, typename Init, typename Update, typename Final>
bool DigestFile(const char* path, uint8_t* out, Init init, Update update, Final final) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return false;
  static thread_local uint8_t buf[1 << 16];
  Stream s;
  init(&s);
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) update(&s, buf, n);
  bool ok = !ferror(f);
  fclose(f);
  if (ok) final(&s, out);
  return ok;
}

}  // namespace digest_detail

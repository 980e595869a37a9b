/*
 * Computes SHA-1 over a buffer, a stream or a file, with sha1_block folding each 64-byte block
 * into five state words. Streams go through init, update and final in that order; final works on
 * the stream's own state, so another digest needs a new init.
 */
#include "host/sha1.h"

#include "host/digest_common.h"

using namespace digest_detail;

namespace {
constexpr uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                   0xC3D2E1F0u};

void Sha1Output(const uint32_t state[5], uint8_t* out) {
  for (int i = 0; i < 5; i++) StoreBe32(out + 4 * i, state[i]);
}
}  // namespace

void sha1_block(uint32_t state[5], const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; t++) w[t] = LoadBe32(block + 4 * t);
  // Fill order matters, since each word reads earlier ones: w[16] takes w[13], w[8], w[2] and
  // w[0].
  for (int t = 16; t < 80; t++) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    // Computed before the shift below overwrites e and a; sums wrap modulo 2^32, as SHA-1
    // requires.
    uint32_t tmp = Rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = tmp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void snes_sha1_compute(const void* data, size_t length, uint8_t* out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t state[5];
  memcpy(state, kSha1Init, sizeof(state));
  // Rounds down to whole blocks: 150 bytes give 128, and FinishBlocks gets the last 22 along with
  // the full length, which SHA-1 padding encodes.
  size_t whole = length & ~size_t(63);
  for (size_t i = 0; i < whole; i += 64) sha1_block(state, p + i);
  FinishBlocks(state, p + whole, length - whole, length, sha1_block);
  Sha1Output(state, out);
}

void sha1_stream_init(Sha1Stream* s) {
  memcpy(s->state, kSha1Init, sizeof(s->state));
  s->length = 0;
  s->partial_len = 0;
}

void sha1_stream_update(Sha1Stream* s, const void* data, size_t length) {
  StreamUpdate(s, data, length, sha1_block);
}

void sha1_stream_final(Sha1Stream* s, uint8_t* out) {
  FinishBlocks(s->state, s->partial, s->partial_len, s->length, sha1_block);
  Sha1Output(s->state, out);
}

bool snes_sha1_file(const char* path, uint8_t* out) {
  return DigestFile<Sha1Stream>(path, out, sha1_stream_init, sha1_stream_update,
                                sha1_stream_final);
}

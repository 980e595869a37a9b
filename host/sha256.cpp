/*
 * Computes SHA-256 over a buffer, a stream or a file. Each route starts from kSha256Init, runs
 * sha256_block over the 64-byte blocks, lets FinishBlocks handle the tail and writes the eight
 * state words big-endian. A stream needs init before the first update, and again after final,
 * which works on the stream's own state.
 */
#include "host/sha256.h"

#include "host/digest_common.h"

using namespace digest_detail;

namespace {
constexpr uint32_t kSha256Init[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                     0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

// One constant per round, indexed by t, so the order is part of the algorithm.
constexpr uint32_t kK[64] = {
    0x428A2F98u, 0x71374491u, 0xB5C0FBCFu, 0xE9B5DBA5u, 0x3956C25Bu, 0x59F111F1u, 0x923F82A4u,
    0xAB1C5ED5u, 0xD807AA98u, 0x12835B01u, 0x243185BEu, 0x550C7DC3u, 0x72BE5D74u, 0x80DEB1FEu,
    0x9BDC06A7u, 0xC19BF174u, 0xE49B69C1u, 0xEFBE4786u, 0x0FC19DC6u, 0x240CA1CCu, 0x2DE92C6Fu,
    0x4A7484AAu, 0x5CB0A9DCu, 0x76F988DAu, 0x983E5152u, 0xA831C66Du, 0xB00327C8u, 0xBF597FC7u,
    0xC6E00BF3u, 0xD5A79147u, 0x06CA6351u, 0x14292967u, 0x27B70A85u, 0x2E1B2138u, 0x4D2C6DFCu,
    0x53380D13u, 0x650A7354u, 0x766A0ABBu, 0x81C2C92Eu, 0x92722C85u, 0xA2BFE8A1u, 0xA81A664Bu,
    0xC24B8B70u, 0xC76C51A3u, 0xD192E819u, 0xD6990624u, 0xF40E3585u, 0x106AA070u, 0x19A4C116u,
    0x1E376C08u, 0x2748774Cu, 0x34B0BCB5u, 0x391C0CB3u, 0x4ED8AA4Au, 0x5B9CCA4Fu, 0x682E6FF3u,
    0x748F82EEu, 0x78A5636Fu, 0x84C87814u, 0x8CC70208u, 0x90BEFFFAu, 0xA4506CEBu, 0xBEF9A3F7u,
    0xC67178F2u};

void Sha256Output(const uint32_t state[8], uint8_t* out) {
  for (int i = 0; i < 8; i++) StoreBe32(out + 4 * i, state[i]);
}
}  // namespace

void sha256_block(uint32_t state[8], const uint8_t* block) {
  uint32_t w[64];
  for (int t = 0; t < 16; t++) w[t] = LoadBe32(block + 4 * t);
  for (int t = 16; t < 64; t++) {
    uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    // For t = 16 this adds w[0], s0 of w[1], w[9] and s1 of w[14], so the words must be filled in
    // ascending order.
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; t++) {
    uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    // Each bit of e picks the bit of f when set and of g when clear.
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + S1 + ch + kK[t] + w[t];
    uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + maj;
    // The shift runs from h down to a so that each variable is read before it is overwritten; e
    // takes the old d plus t1.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the incoming state chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void sha256_compute(const void* data, size_t length, uint8_t* out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t state[8];
  memcpy(state, kSha256Init, sizeof(state));
  // A length of 64 leaves an empty tail, yet FinishBlocks must still run because SHA-256 pads
  // every message.
  size_t whole = length & ~size_t(63);
  for (size_t i = 0; i < whole; i += 64) sha256_block(state, p + i);
  FinishBlocks(state, p + whole, length - whole, length, sha256_block);
  Sha256Output(state, out);
}

void sha256_stream_init(Sha256Stream* s) {
  memcpy(s->state, kSha256Init, sizeof(s->state));
  s->length = 0;
  s->partial_len = 0;
}

void sha256_stream_update(Sha256Stream* s, const void* data, size_t length) {
  StreamUpdate(s, data, length, sha256_block);
}

void sha256_stream_final(Sha256Stream* s, uint8_t* out) {
  FinishBlocks(s->state, s->partial, s->partial_len, s->length, sha256_block);
  Sha256Output(s->state, out);
}

bool sha256_file(const char* path, uint8_t* out) {
  return DigestFile<Sha256Stream>(path, out, sha256_stream_init, sha256_stream_update,
                                  sha256_stream_final);
}

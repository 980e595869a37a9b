/*
 * Runs nettle's SHA-256 as init, update and final steps; the one-shot form chains them over a
 * local context, and the file form passes the same three to DigestFile.
 */
#include "common/sha256.h"

#include "common/digest_file.h"

void sha256_compute(const void* data, size_t length, uint8_t* out) {
  Sha256Stream s;
  sha256_stream_init(&s);
  sha256_stream_update(&s, data, length);
  sha256_stream_final(&s, out);
}

void sha256_stream_init(Sha256Stream* s) { sha256_init(&s->ctx); }

void sha256_stream_update(Sha256Stream* s, const void* data, size_t length) {
  // An empty piece adds nothing to the digest, so data may be null when length is 0.
  if (length) sha256_update(&s->ctx, length, static_cast<const uint8_t*>(data));
}

void sha256_stream_final(Sha256Stream* s, uint8_t* out) { sha256_digest(&s->ctx, SHA256_DIGEST_SIZE, out); }

bool sha256_file(const char* path, uint8_t* out) {
  return digest_detail::DigestFile<Sha256Stream>(path, out, sha256_stream_init, sha256_stream_update,
                                                 sha256_stream_final);
}

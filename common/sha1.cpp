/*
 * Runs nettle's SHA-1 as init, update and final steps; the one-shot form chains them over a local
 * context, and the file form hands them to DigestFile.
 */
#include "common/sha1.h"

#include "common/digest_file.h"

void snes_sha1_compute(const void* data, size_t length, uint8_t* out) {
  Sha1Stream s;
  sha1_stream_init(&s);
  sha1_stream_update(&s, data, length);
  sha1_stream_final(&s, out);
}

void sha1_stream_init(Sha1Stream* s) { sha1_init(&s->ctx); }

void sha1_stream_update(Sha1Stream* s, const void* data, size_t length) {
  // An empty piece adds nothing to the digest, so data may be null when length is 0.
  if (length) sha1_update(&s->ctx, length, static_cast<const uint8_t*>(data));
}

void sha1_stream_final(Sha1Stream* s, uint8_t* out) { sha1_digest(&s->ctx, SHA1_DIGEST_SIZE, out); }

bool snes_sha1_file(const char* path, uint8_t* out) {
  return digest_detail::DigestFile<Sha1Stream>(path, out, sha1_stream_init, sha1_stream_update,
                                               sha1_stream_final);
}

/*
 * Wraps Nettle's Ed25519 calls for lobby accounts and builds the exact byte strings that get
 * signed. Signer and verifier must build the same message from the same nonce and fields, since
 * one differing byte makes verification fail.
 */
#include "netplay/net_account.h"

#include <fcntl.h>
#include <nettle/eddsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/util.h"

namespace vnet {

void account_public_key(const uint8_t seed[kAccountKeyBytes], uint8_t pub[kAccountKeyBytes]) {
  ed25519_sha512_public_key(pub, seed);
}

void account_sign(const uint8_t seed[kAccountKeyBytes], const std::vector<uint8_t>& message,
                  uint8_t signature[kAccountSignatureBytes]) {
  // Nettle's signing call takes the public key too; deriving it from the seed means the two can't
  // mismatch.
  uint8_t pub[kAccountKeyBytes];
  ed25519_sha512_public_key(pub, seed);
  ed25519_sha512_sign(pub, seed, message.size(), message.data(), signature);
}

bool account_verify(const uint8_t pub[kAccountKeyBytes], const std::vector<uint8_t>& message,
                    const uint8_t signature[kAccountSignatureBytes]) {
  return ed25519_sha512_verify(pub, message.size(), message.data(), signature) == 1;
}

namespace {

std::vector<uint8_t> labelled(const char* label, const uint8_t nonce[32]) {
  // The NUL ends the label, so one label can't run on into the nonce or pass for the start of a
  // longer one.
  std::vector<uint8_t> m(label, label + std::char_traits<char>::length(label) + 1);  // with its NUL
  m.insert(m.end(), nonce, nonce + 32);
  return m;
}

}  // namespace

// The 22-character label, its NUL and the nonce fill 55 bytes; the id takes the rest, so it needs
// no length field.
std::vector<uint8_t> signin_message(const uint8_t nonce[32], const std::string& account_id) {
  std::vector<uint8_t> m = labelled("vantra-lobby sign-in 1", nonce);
  m.insert(m.end(), account_id.begin(), account_id.end());
  return m;
}

// The fixed-size key precedes the name, which starts at byte 24 + 32 + 32 = 88 and runs to the
// end.
std::vector<uint8_t> register_message(const uint8_t nonce[32], const uint8_t pub[kAccountKeyBytes],
                                      const std::string& name) {
  std::vector<uint8_t> m = labelled("vantra-lobby register 1", nonce);
  m.insert(m.end(), pub, pub + kAccountKeyBytes);
  m.insert(m.end(), name.begin(), name.end());
  return m;
}

bool write_private_file(const std::string& path, const std::string& body) {
  // The one writer of player files: a fresh temporary that no planted link can
  // redirect, its 0600 bits set before the first byte, renamed over the old.
  return WriteFileAtomicWithMode(path.c_str(), body.data(), body.size(), 0600);
}

}  // namespace vnet

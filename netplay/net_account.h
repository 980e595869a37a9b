// Lobby accounts are Ed25519 key pairs. The player's 32-byte private key (the
// seed) stays in the saves folder; the server keeps the public key and checks
// signatures over its own nonces, so nothing that signs in crosses the wire
// or rests on the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vnet {

constexpr size_t kAccountKeyBytes = 32;
constexpr size_t kAccountSignatureBytes = 64;

void account_public_key(const uint8_t seed[kAccountKeyBytes], uint8_t pub[kAccountKeyBytes]);
void account_sign(const uint8_t seed[kAccountKeyBytes], const std::vector<uint8_t>& message,
                  uint8_t signature[kAccountSignatureBytes]);
bool account_verify(const uint8_t pub[kAccountKeyBytes], const std::vector<uint8_t>& message,
                    const uint8_t signature[kAccountSignatureBytes]);

// What a client signs: a purpose label, the server's nonce for this link, and
// the fields of the request, so a signature answers one question only.
std::vector<uint8_t> signin_message(const uint8_t nonce[32], const std::string& account_id);
std::vector<uint8_t> register_message(const uint8_t nonce[32], const uint8_t pub[kAccountKeyBytes],
                                      const std::string& name);

// Publishes a file only its owner may read: the temporary file is made with
// mode 0600 before its first byte, flushed, then renamed over `path`.
bool write_private_file(const std::string& path, const std::string& body);

}  // namespace vnet

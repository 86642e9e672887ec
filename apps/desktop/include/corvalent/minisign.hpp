#pragma once
// Verification of minisign signatures (Ed25519, either over the file or over
// its BLAKE2b-512 hash) with libsodium.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace corvalent::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Standard base64, white space ignored.
std::expected<std::string, std::string> decode_base64(std::string_view text);

// From the base64 text of a whole public-key file (comment line and key line).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// Checks the text of a signature file against the data: the key id, the
// signature of the data and the global signature that covers the trusted
// comment. Gives back the trusted comment.
std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view data,
                                               std::string_view signature_file);

}  // namespace corvalent::minisign

/*
 * Checks a download against a minisign public key and signature, using libsodium.
 * parse_public_key() unwraps the key, and verify() then checks two signatures in turn: one over
 * the data, and one over the first signature together with its trusted comment. Only when both
 * hold does verify() return that comment; every failure comes back as a message.
 */
#include "corvalent/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace corvalent::minisign {

namespace {

constexpr std::string_view kBadKey = "the update key isn't a minisign public key";
constexpr std::string_view kBadSignature = "the signature isn't a minisign signature";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Windows line ends are accepted. The '\r' must go, because it would otherwise become part of
    // the signed comment and of the base64 text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A text shorter than the prefix simply compares unequal, as substr stops at its end.
bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // Calling this again is harmless: sodium_init() returns 1 when the library is already set up,
  // and only a negative value is a failure.
  if (sodium_init() < 0) return std::unexpected("the crypto library couldn't be started");
  // Room for the largest result, rounded up: 56 characters give 45 bytes of space for at most 42
  // decoded ones. The true length is set afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so end must be compared with the end of the text. Spaces and line ends are skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected("not base64");
  }
  out.resize(len);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  // The key is encoded twice: the outer base64 holds a two-line text, whose second line is base64
  // again.
  auto file = decode_base64(base64_file);
  if (!file) return std::unexpected(std::string(kBadKey));
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:")) {
    return std::unexpected(std::string(kBadKey));
  }
  auto raw = decode_base64(lines[1]);
  // The decoded line has 42 bytes: the mark "Ed", 8 bytes of key id and the 32-byte key, hence the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string(kBadKey));
  }
  PublicKey pk;
  std::memcpy(pk.key_id.data(), raw->data() + 2, 8);
  std::memcpy(pk.key.data(), raw->data() + 10, 32);
  return pk;
}

std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view data,
                                               std::string_view signature_file) {
  if (sodium_init() < 0) return std::unexpected("the crypto library couldn't be started");
  // Unlike the key, the signature is expected as plain text here, with no outer base64. Trailing
  // blank lines don't count towards the four, but a blank line in between does.
  auto lines = lines_of(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], kTrusted)) {
    return std::unexpected(std::string(kBadSignature));
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The first signature has 74 bytes: a 2-byte mark, the 8-byte key id and 64 bytes of signature.
  // The second is the bare 64 bytes.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string(kBadSignature));
  }
  std::string_view algorithm(sig->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return std::unexpected("the signature uses an unknown algorithm");
  }
  // The id only picks out the wrong key early, for a clearer message; the proof is the signature
  // check below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return std::unexpected("the update is signed with another key");
  }
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  // "ED" signs the BLAKE2b-512 hash of the file, "Ed" the file itself.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_len = data.size();
  if (algorithm == "ED") {
    crypto_generichash(hash, sizeof hash, message, message_len, nullptr, 0);
    message = hash;
    message_len = sizeof hash;
  }
  if (crypto_sign_verify_detached(sig_bytes, message, message_len, key.key.data()) != 0) {
    return std::unexpected("the signature doesn't match the download");
  }

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The second signature covers the first one's 64 bytes followed by the comment without its
  // prefix, which ties the comment to this very signature.
  std::string signed_part(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return std::unexpected("the signature's trusted comment has been altered");
  }
  return std::string(comment);
}

}  // namespace corvalent::minisign

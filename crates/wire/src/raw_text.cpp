/*
 * Carries byte strings through JSON by pairing each list of texts with a list of base64 entries.
 * On the way out raw_companions asks is_utf8 about each text and encodes those that fail; on the
 * way in restore_raw decodes those entries over the texts at the same index. The two lists are
 * tied by position alone, so neither may be sorted or filtered on its own. The functions share no
 * state beyond the constant alphabet.
 */
#include "vand_wire/raw_text.hpp"

#include <array>
#include <cstdint>

namespace vand_wire {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The position in kAlphabet is the value, so its order must not change. The padding sign is not in
// it and gives -1.
int sextet(char c) {
  auto p = kAlphabet.find(c);
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

}  // namespace

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // cut short
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::string encode_raw(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and two padding signs, so "A" becomes QQ==; two bytes left
  // give three characters and one sign.
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// An empty text decodes to an empty string, not to none.
std::optional<std::string> decode_raw(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> q{};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only as the third or fourth character of the last group; elsewhere it falls
      // through to sextet and is refused.
      if (c == '=' && last && k >= 2) {
        ++pad;
        q[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      q[k] = sextet(c);
      if (q[k] < 0) return std::nullopt;
    }
    std::uint32_t v = (q[0] << 18) | (q[1] << 12) | (q[2] << 6) | q[3];
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// For "a" and the single byte FF the list is null, "/w==".
std::optional<nlohmann::ordered_json> raw_companions(const std::vector<std::string>& texts) {
  bool any = false;
  auto list = nlohmann::ordered_json::array();
  for (const auto& t : texts) {
    if (is_utf8(t)) {
      list.push_back(nullptr);
    } else {
      list.push_back(encode_raw(t));
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return list;
}

// None means success here. A failure at a later entry leaves the earlier ones already replaced, so
// a caller should drop texts on error.
std::optional<std::string> restore_raw(std::vector<std::string>& texts,
                                       const nlohmann::ordered_json& companions) {
  if (!companions.is_array() || companions.size() != texts.size()) {
    return "invalid raw names: expected a list as long as the names";
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& c = companions[i];
    if (c.is_null()) continue;
    if (!c.is_string()) return "invalid raw names: expected null or a base64 text";
    auto bytes = decode_raw(c.get_ref<const std::string&>());
    if (!bytes) return "invalid raw names: expected null or a base64 text";
    texts[i] = std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace vand_wire

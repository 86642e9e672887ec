#pragma once
// Bytes that JSON strings cannot hold. A name that is not valid UTF-8 (a
// file name, a git argument) travels twice: as text with U+FFFD in place of
// its bad bytes, for display, and in a companion field holding its exact
// bytes in base64. Readers that do not know the companion still get the text.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vand_wire {

bool is_utf8(std::string_view s);

// Standard base64 with padding.
std::string encode_raw(std::string_view bytes);
// None when `text` is not such base64.
std::optional<std::string> decode_raw(std::string_view text);

// The companion list for `texts`: null for every entry that is valid UTF-8,
// the base64 bytes otherwise; none when every entry is valid UTF-8.
std::optional<nlohmann::ordered_json> raw_companions(const std::vector<std::string>& texts);

// Puts the bytes of a companion list back into `texts`. Fails (with a
// reader's message) when the list is not an array of the same length holding
// nulls and base64 texts.
std::optional<std::string> restore_raw(std::vector<std::string>& texts,
                                       const nlohmann::ordered_json& companions);

}  // namespace vand_wire

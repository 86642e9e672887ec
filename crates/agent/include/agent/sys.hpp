#pragma once
// Small system helpers shared by the agent's modules: error texts, UTF-8.

#include <optional>
#include <string>
#include <string_view>

#include "corvalent/io_error.hpp"

namespace agent {

// The text of an operating-system error: "{description} (os error {n})".
using corvalent::io::os_error;

// Text for a path that holds a NUL byte, which no system call can take.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

bool has_nul(std::string_view s);
bool valid_utf8(std::string_view s);
// Decodes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace agent

/*
 * Turns typed text into a location: remote targets first, then a leading ~ from HOME, else the
 * trimmed text.
 */
#include "corvalent/desktop/commands/location.hpp"

#include <cstdlib>

#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::commands {

std::string resolve_location(std::string_view input) {
  std::string_view t = text::trim_unicode(input);
  if (auto remote = ssh::parse_target(t)) return *remote;
  if (t.empty()) return "";
  if (t == "~" || t.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    std::string h = home && text::is_valid_utf8(home) ? home : "";
    // Only the ~ is dropped, so with HOME=/home/u, ~/src becomes /home/u/src.
    return h + std::string(t.substr(1));
  }
  return std::string(t);
}

}  // namespace corvalent::commands

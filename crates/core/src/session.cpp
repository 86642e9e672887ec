#include "corvalent/session.hpp"

#include <fmt/format.h>

namespace corvalent::ssh {

// Sessions need the agent program and its installer; until those are part of
// the build every remote location reports that it cannot be reached.
Result<std::shared_ptr<Session>> session(std::string_view host) {
  return std::unexpected(Error::remote(
      std::string(host),
      fmt::format("Couldn't connect to {}. Remote repositories aren't supported by this build yet.",
                  host)));
}

}  // namespace corvalent::ssh

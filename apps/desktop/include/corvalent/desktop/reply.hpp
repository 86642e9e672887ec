#pragma once
// The answer to one page call, as both the window layer and the commands see it.

#include <string>

namespace corvalent::commands {

// The answer to one call: settled once, with a JSON text either way.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
};

}  // namespace corvalent::commands

#pragma once
// Identifiers of things the application creates (undo entries, identities,
// workspaces): the time in nanoseconds since the Unix epoch, written in
// lowercase hexadecimal.

#include <cstdint>
#include <string>

namespace corvalent::ids {

struct NewId {
  std::string id;
  std::int64_t seconds = 0;  // the whole seconds of the same reading
};

// A new identifier. Strictly increasing within the process, so two ids made
// in the same nanosecond still differ. A clock before the epoch reads as 0.
NewId next();

}  // namespace corvalent::ids

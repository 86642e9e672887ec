#pragma once
// Checks of an update's archive before it is unpacked.

#include <filesystem>
#include <optional>
#include <string>

namespace corvalent::updates {

// Reads the archive's listing before anything is unpacked: only folders,
// regular files and links that stay inside the version folder may be in it.
// A device, a FIFO, a set-id file, a link out, or a member below a link of
// the archive is refused with its name.
std::optional<std::string> refuse_members(const std::filesystem::path& archive);

}  // namespace corvalent::updates

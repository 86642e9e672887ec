#pragma once
// The registry of watched remote repositories: (host, host-side path) pairs
// in registration order, without duplicates.

#include <string>
#include <string_view>
#include <vector>

namespace corvalent::ssh {

// Adds the pair unless it is already listed.
void add_watched(std::string_view host, std::string_view path);
// The host-side paths registered for the host, in registration order.
std::vector<std::string> watched_paths(std::string_view host);
// Forgets every pair of the host.
void forget_watched(std::string_view host);

}  // namespace corvalent::ssh

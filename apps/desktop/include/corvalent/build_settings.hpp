#pragma once
// Values fixed when the program is built. The service addresses and keys come
// from CMake cache variables; a default build has none of them.

#include <string_view>

namespace corvalent::build {

inline constexpr std::string_view kProductName = "Corvalent";
inline constexpr std::string_view kVersion = "1.0.1";

// Host (with an optional ":port") of the release feed; empty when unset.
std::string_view update_host();
// Base64 of the minisign public-key file that signs releases; empty when unset.
std::string_view update_pubkey();
// The https origin of the usage-event service; empty when unset.
std::string_view analytics_base();
// The usage-event service's project key; empty when unset.
std::string_view analytics_key();

}  // namespace corvalent::build

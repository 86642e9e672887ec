#pragma once
// The application icon built into the program.

#include <string_view>
#include <vector>

namespace corvalent::platform::app_icon {

// The icon's PNG files, smallest first.
std::vector<std::string_view> pngs();

}  // namespace corvalent::platform::app_icon

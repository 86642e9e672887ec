#pragma once
// The program's side of the window layer: it loads the module on first use
// and forwards the calls of platform.hpp to it.

namespace corvalent::platform {

// Whether the layer could be loaded (loading it on the first call); the
// reason it couldn't went to standard error.
bool layer_loaded();

}  // namespace corvalent::platform

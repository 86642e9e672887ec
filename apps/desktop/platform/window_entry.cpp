// The window layer's entry, looked up by name when the program loads this
// layer: the program starts its first reads before the window system's
// libraries are loaded.

#include "layer_entry.hpp"
#include "platform.hpp"

extern "C" __attribute__((visibility("default"))) const corvalent::platform::LayerEntry*
corvalent_window_layer() {
  static const corvalent::platform::LayerEntry entry{
      .version = corvalent::platform::kLayerVersion,
      .open = &corvalent::platform::open,
      .show_error = &corvalent::platform::show_error,
      .ask = &corvalent::platform::ask,
  };
  return &entry;
}

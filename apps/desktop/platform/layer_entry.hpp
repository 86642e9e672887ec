#pragma once
// What the window layer, a module of its own, hands the program that loads
// it (program/window_layer.cpp): the calls of platform.hpp. The program and the
// layer are built together; the version guards against a layer left from
// another build.

#include <memory>
#include <string>

#include "platform.hpp"

namespace corvalent::platform {

inline constexpr int kLayerVersion = 3;

struct LayerEntry {
  int version;
  std::unique_ptr<Shell> (*open)(int* argc, char*** argv, Options options, Hooks hooks);
  bool (*show_error)(int* argc, char*** argv, const startup::TestHooks& test,
                     const std::string& title, const std::string& text);
  std::optional<bool> (*ask)(int* argc, char*** argv, const startup::TestHooks& test,
                             const std::string& title, const std::string& text,
                             const std::string& accept, const std::string& decline);
};

// The module's file name, found beside the program or in its library folder.
inline constexpr const char* kLayerFile = "corvalent-desktop-window.so";
inline constexpr const char* kLayerSymbol = "corvalent_window_layer";

}  // namespace corvalent::platform

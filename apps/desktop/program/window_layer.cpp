// Loads the window layer (GTK and WebKitGTK, a module of its own) on first
// use. Those libraries take a good part of a second to load and link; the
// program reads its launch folder's history meanwhile instead of before main.

#include "window_layer.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "corvalent/desktop/marks.hpp"
#include "layer_entry.hpp"
#include "platform.hpp"

#ifndef CORVALENT_LAYER_DIR
#define CORVALENT_LAYER_DIR "../lib/corvalent-desktop"
#endif

namespace corvalent::platform {
namespace {

namespace fs = std::filesystem;

// Beside the program (the build tree), then in the library folder relative
// to it (an installed program, a version an update installed).
std::vector<fs::path> layer_places() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path dir = exe.parent_path();
  return {dir / kLayerFile, (dir / CORVALENT_LAYER_DIR / kLayerFile).lexically_normal()};
}

const LayerEntry* load_layer() {
  static const LayerEntry* entry = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string why = "not found";
    for (const auto& place : layer_places()) {
      std::error_code ec;
      if (!fs::exists(place, ec)) continue;
      void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* err = ::dlerror();
        why = err ? err : "it could not be loaded";
        continue;
      }
      using Get = const LayerEntry* (*)();
      auto get = reinterpret_cast<Get>(::dlsym(handle, kLayerSymbol));
      const LayerEntry* e = get ? get() : nullptr;
      if (e == nullptr || e->version != kLayerVersion) {
        why = place.string() + " is from another build";
        continue;
      }
      entry = e;
      marks::mark("window-layer");
      return;
    }
    fmt::print(stderr, "corvalent-desktop: couldn't load its window layer ({}): {}\n", kLayerFile,
               why);
  });
  return entry;
}

}  // namespace

bool layer_loaded() {
  return load_layer() != nullptr;
}

std::unique_ptr<Shell> open(int* argc, char*** argv, Options options, Hooks hooks) {
  const LayerEntry* layer = load_layer();
  if (layer == nullptr) return nullptr;
  return layer->open(argc, argv, std::move(options), std::move(hooks));
}

bool show_error(int* argc, char*** argv, const startup::TestHooks& test, const std::string& title,
                const std::string& text) {
  const LayerEntry* layer = load_layer();
  return layer != nullptr && layer->show_error(argc, argv, test, title, text);
}

std::optional<bool> ask(int* argc, char*** argv, const startup::TestHooks& test,
                        const std::string& title, const std::string& text,
                        const std::string& accept, const std::string& decline) {
  const LayerEntry* layer = load_layer();
  if (layer == nullptr) return std::nullopt;
  return layer->ask(argc, argv, test, title, text, accept, decline);
}

}  // namespace corvalent::platform

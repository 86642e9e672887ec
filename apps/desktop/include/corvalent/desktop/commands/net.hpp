#pragma once
// What the update and usage-event commands take from the program around them.

#include <filesystem>
#include <functional>
#include <string_view>

#include "corvalent/analytics.hpp"
#include "corvalent/desktop/store.hpp"
#include "corvalent/updates.hpp"

namespace corvalent::commands {

// The store's app values as the usage-event module reads and writes them.
class StoreValues : public analytics::NamedValues {
 public:
  explicit StoreValues(const store::Store& store) : store_(store) {}
  std::optional<std::string> value(std::string_view key) override { return store_.value(key); }
  Result<void> set_value(std::string_view key, std::string_view value) override {
    return store_.set_value(key, value);
  }
  Result<void> delete_value(std::string_view key) override { return store_.delete_value(key); }

 private:
  const store::Store& store_;
};

// Replaces the running program by a newly installed one; the shell sets it at
// start-up (it closes its single-instance socket first). Until then an
// install switches versions and the reply is null.
using Restart = std::function<void(const std::filesystem::path& program)>;
void set_update_restart(Restart restart);

// The context of the update commands: the build's plug-in settings, the
// install prefix of the running program, and the restart set above.
updates::CommandContext update_context();

}  // namespace corvalent::commands

/*
 * Turns command-line flags and environment variables into test settings, reading the environment
 * only when one of the two flags is given.
 */
#include "corvalent/desktop/test_hooks.hpp"

namespace corvalent::startup {

TestHooks read_test_hooks(const std::vector<std::string>& args,
                          const std::function<const char*(const char*)>& env) {
  TestHooks hooks;
  bool on = false;
  // Starts at 1 to skip the program name. The automation flag switches the hooks on by itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    on = on || args[i] == kTestHooks || args[i] == kTestHooksAutomation;
    hooks.automation = hooks.automation || args[i] == kTestHooksAutomation;
  }
  if (!on) return hooks;
  auto name = [&](const char* variable) {
    const char* value = env(variable);
    return value != nullptr ? std::string(value) : std::string();
  };
  // Presence alone counts here, so an empty value also turns marks on.
  hooks.marks = env("CORVALENT_BENCH_MARKS") != nullptr;
  hooks.extensions = name("CORVALENT_BENCH_EXTENSIONS");
  hooks.menu_state = name("CORVALENT_MENU_STATE");
  hooks.dialog_log = name("CORVALENT_TEST_DIALOG_LOG");
  return hooks;
}

}  // namespace corvalent::startup

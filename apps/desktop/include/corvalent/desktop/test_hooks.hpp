#pragma once
// What the program's own tests and benchmarks may ask of it, all of it
// behind one switch: without --test-hooks the program loads no code and
// writes no file because of a variable in its environment. Read once, at
// the start of main, and handed to the window layer with its options.
//
//   --test-hooks             the variables below are honoured
//   --test-hooks=automation  as well, WebKitWebDriver may drive the program:
//                            it reads nothing ahead and makes its first
//                            window when the driver asks for one
//
//   CORVALENT_BENCH_MARKS       (set) timing marks on standard error, the
//                               backend's (marks.hpp) and the page's
//   CORVALENT_BENCH_EXTENSIONS  a folder of web process extensions to load
//   CORVALENT_MENU_STATE        a folder: each window's menu bar is written
//                               there as <label>.json whenever it changes
//   CORVALENT_TEST_DIALOG_LOG   a file: the title and text of each message
//                               dialog shown at start are added to it

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent::startup {

inline constexpr std::string_view kTestHooks = "--test-hooks";
inline constexpr std::string_view kTestHooksAutomation = "--test-hooks=automation";

struct TestHooks {
  bool automation = false;
  bool marks = false;
  std::string extensions;
  std::string menu_state;
  std::string dialog_log;
};

// The hooks the arguments (the program's path first) ask for, with the
// variables `env` finds (getenv's way: nullptr when unset); none at all
// without the switch. An empty folder or file name is no name.
TestHooks read_test_hooks(const std::vector<std::string>& args,
                          const std::function<const char*(const char*)>& env);

}  // namespace corvalent::startup

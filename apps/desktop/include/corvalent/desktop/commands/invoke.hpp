#pragma once
// Where every page call enters the backend: the request a command is handed
// and the call that runs it.

#include <cstddef>
#include <memory>
#include <string>

#include "corvalent/desktop/app.hpp"
#include "corvalent/desktop/commands/json.hpp"
#include "corvalent/desktop/reply.hpp"
#include "corvalent/process.hpp"

namespace corvalent::commands {

struct Request {
  std::string name;
  Json args;           // the page's argument object; anything else has no keys
  std::string window;  // label of the calling window
  std::shared_ptr<app::Handle> app;
  std::shared_ptr<Reply> reply;
  // Raised when a newer call replaces this one (set on arrival by a command
  // that has such calls).
  std::shared_ptr<process::Cancel> cancel;
};

// Runs the named command: an immediate one before returning, a task one on
// the runtime (the request is moved into the task). Task commands naming the
// same "repo" run at most repo_run_limit() gits at once (a command counts the
// gits it runs at a time); the rest wait in order.
// False, with the reply untouched, for a name that is no command.
bool invoke_handler(Request& request);

// Twice the processors, at least 2: git's runs spend much of their time
// waiting on the disk, so two per core keep the cores busy, and the floor
// lets a reader and a writer of one repository run side by side on one core.
std::size_t repo_run_limit();

}  // namespace corvalent::commands

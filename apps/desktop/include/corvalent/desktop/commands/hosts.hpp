#pragma once
// The pieces of the host, window and terminal commands that the desktop
// platform layer is made of.

#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::commands {

// The text quoted for a POSIX shell: empty stays empty, anything else goes
// inside '...' with every ' written as '\''.
std::string shell_quote(std::string_view text);

// Runs argv[0] (found through PATH) with the rest, on the program's own
// standard streams, in `cwd` (empty: ours), and waits. Not started: an io
// error; any other end than success: "Couldn't open {subject}.".
Result<void> open_with(const std::vector<std::string>& argv, std::string_view subject,
                       const std::string& cwd = {});

// CORVALENT_TERMINAL when it is set and valid UTF-8 (even empty), else the
// system's x-terminal-emulator.
std::string terminal_program();

// What the host's shell runs: changes to the folder `path` (absolute, or
// under "~", whose "~/" stays outside the quotes so that the host's shell
// expands it) and starts the user's login shell there.
std::string remote_terminal_command(std::string_view path);
// The script a terminal runs to log in to the host in the folder `path`
// (absolute, or under "~").
std::string terminal_script(std::string_view host, std::string_view path);
// The host with every byte but letters, digits, "-" and "." as "_", + ".command".
std::string terminal_script_name(std::string_view host);

}  // namespace corvalent::commands

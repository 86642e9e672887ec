#pragma once
// What a terminal runs to log in to a host in a folder, and where the script
// for it is kept.

#include <filesystem>
#include <string>
#include <string_view>

#include "corvalent/error.hpp"
#include "corvalent/text.hpp"

namespace corvalent::terminal {

// The text as one word for a POSIX shell.
using text::shell_quote;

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

// Writes the login script of the host and folder into the scripts' folder
// and returns its path. The folder is private to this user (mode 0700, owned,
// opened without following links): "corvalent-terminal" in XDG_RUNTIME_DIR
// when that is private, else a folder "corvalent-terminal-XXXXXX" that
// mkdtemp made for this process in the temporary folder.
Result<std::filesystem::path> write_login_script(std::string_view host, std::string_view path);

}  // namespace corvalent::terminal

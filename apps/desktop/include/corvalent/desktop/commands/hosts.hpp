#pragma once
// The pieces of the host, window and terminal commands that the desktop
// platform layer is made of.

#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::commands {

// Starts argv[0] (found through PATH) with the rest, on the program's own
// standard output and error, in `cwd` (empty: ours), and returns once it has
// started: it runs on by itself (a terminal stays open) and how it ends is
// not reported. A program that isn't there: code invalid with
// missing_program_message(what, argv[0]); any other failure to start: io.
Result<void> open_with(const std::vector<std::string>& argv, std::string_view what,
                       const std::string& cwd = {});

// "Couldn't open {what}: {program} isn't installed ({package})." with the
// Debian package that brings the program, when it is one the program knows.
std::string missing_program_message(std::string_view what, std::string_view program);

// The file: URI of an absolute path, every byte but unreserved ones and "/"
// percent-encoded.
std::string file_uri(std::string_view path);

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

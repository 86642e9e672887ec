#pragma once
// Starting the programs the file manager and terminal commands open.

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

}  // namespace corvalent::commands

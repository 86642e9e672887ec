#pragma once
// Starting the programs the file manager and terminal commands open.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::commands {

// Starts argv[0] (found through PATH) with the rest, on the program's own
// standard output and error, in `cwd` (empty: ours), and returns once it has
// started: it runs on by itself and how it ends is not reported. A program
// that isn't there: code invalid with missing_program_message(argv[0]); any
// other failure to start: io. The messages say why, not what couldn't be
// done: the caller puts that ahead.
Result<void> open_with(const std::vector<std::string>& argv, const std::string& cwd = {});

// open_with, then the program is watched for `settle`: one that ends within
// it with a failure is code invalid, "{program} stopped at once: {the last
// line of its standard error}" (its exit status when it wrote none). One
// still running then, or ended well (a terminal handing the window to one
// already running), is started.
Result<void> open_watched(const std::vector<std::string>& argv, const std::string& cwd,
                          std::chrono::milliseconds settle);

// "{program} isn't installed ({package})." with the Debian package that
// brings the program, when it is one the program knows.
std::string missing_program_message(std::string_view program);

// The file: URI of an absolute path, every byte but unreserved ones and "/"
// percent-encoded.
std::string file_uri(std::string_view path);

}  // namespace corvalent::commands

#pragma once
// Start-up steps that need no window system.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::startup {

// The value the login shell printed after the last "__PATH__" marker,
// trimmed; nothing unless it holds a "/".
std::optional<std::string> path_from_output(std::string_view output);

// The PATH the program was started with, unchanged, followed by the login
// shell's entries that it lacks (empty entries, the current folder, are not
// added). With no started PATH, the login shell's.
std::string merged_path(std::string_view started, std::string_view login);

// Runs the login shell (`$SHELL`, else the password database's, else
// /bin/sh) as `-ilc` printing PATH and adds its entries to PATH with
// merged_path. A shell that has not finished within `limit` is killed and
// PATH stays.
void import_login_path(std::chrono::milliseconds limit = std::chrono::seconds(5));

// What the program prints to stdout, exiting 0, when an argument asks for its
// usage (--help, -h) or version (--version, -V); nothing for a launch. It is
// answered before any window or hand-over to a running program.
std::optional<std::string> info_reply(const std::vector<std::string>& args);

// The first argument (after the program's path) that looks like an option
// ("-" and what follows) and is none of the program's: --help, -h,
// --version, -V and the tests' --test-hooks (test_hooks.hpp).
std::optional<std::string> unknown_option(const std::vector<std::string>& args);

// What an unknown option prints on stderr (the program exits 2): its name
// and where the usage is.
std::string unknown_option_text(std::string_view option);

// Makes the data folder (and its parents) and checks a file can be made in
// it; the reason, naming the folder, when either fails.
Result<void> prepare_data_folder(const std::string& folder);

// Why the program's database (`corvalent.db` in the data folder) can't be
// opened, when it is one of the faults the user can mend: the file is
// damaged (SQLite finds it malformed or no database at all), or the disk
// holding it is full.
enum class DatabaseFault { Damaged, Full };
std::optional<DatabaseFault> database_fault(const Error& e);

// Keeps a damaged database aside, never deleting it: renames `path` to
// "<path>.damaged-<time>" (local time, YYYYMMDD-HHMMSS, with "-2", "-3"...
// when that name is taken) together with its "-wal", "-shm" and "-journal"
// companions, which keep their suffix after the new name. The new name, or
// the reason, naming the file, when a rename fails.
Result<std::string> keep_database_aside(const std::string& path,
                                        std::chrono::system_clock::time_point when);

// The texts of the start-up dialogs for a damaged database (which offers to
// keep it aside) and for a full disk, naming the file or the data folder.
std::string damaged_database_text(const std::string& path, const std::string& reason);
std::string full_disk_text(const std::string& folder, const std::string& reason);

}  // namespace corvalent::startup

#pragma once
// Launch arguments, page addresses of windows and window labels.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/desktop/config.hpp"
#include "corvalent/error.hpp"

namespace corvalent::launch {

// The candidate location of one argument: an existing folder (relative ones
// read against `cwd`), else a remote target in ssh:// form; options
// (a leading "-") and anything else give nothing.
std::optional<std::string> launch_path(std::string_view arg, std::string_view cwd);

// The arguments as text: the program's own path with invalid UTF-8 replaced
// by U+FFFD, every other argument that is not valid UTF-8 dropped (with
// replacement characters it would name another path, or nothing).
std::vector<std::string> text_arguments(const std::vector<std::string>& argv);

// launch_path of every argument but the first (the program's own path).
std::vector<std::string> launch_paths(const std::vector<std::string>& argv, std::string_view cwd);

// Percent-encodes every byte except A-Z a-z 0-9 - . / _ ~ (uppercase hex).
std::string encode_query(std::string_view text);

// "?repo=" + the encoded folder, the query of a window showing a repository.
std::string repo_query(std::string_view folder);

// The folder a window's query names, decoded as the page reads it ("+" is a
// blank); nothing when it has no non-empty "repo".
std::optional<std::string> query_repo(std::string_view query);

// The address a window's page loads for its query ("" or "?repo=…"), on the
// page's origin (the asset table's scheme, or a development server).
std::string page_url(std::string_view query, std::string_view origin = config::kOrigin);

// The origin of a development server address ("http://localhost:1420/" ->
// "http://localhost:1420").
std::string origin_of(std::string_view url);

// `url` with its query replaced by "repo=" + the encoded folder.
std::string with_repo_query(std::string_view url, std::string_view folder);

// "repo-" + the low 32 bits of the 64-bit FNV-1a hash of the folder, in
// lowercase hex without leading zeros.
std::string repo_label(std::string_view folder);

// The open-document requests among the arguments (every one but the first):
// the file URLs a file manager passes through the desktop entry's %U, in
// order. launch_path gives nothing for them.
std::vector<std::string> document_urls(const std::vector<std::string>& argv);

// A file URL's local path ("file:///a%20b" -> "/a b"); nothing for another
// host or no path.
std::optional<std::string> file_url_path(std::string_view url);

// A folder handed to the program that it did not open, and why, as a whole
// sentence.
struct NotOpened {
  std::string folder;
  std::string reason;
  bool operator==(const NotOpened&) const = default;
};

// The arguments (every one but the first) that hand over a folder yet give
// no candidate: neither options nor file URLs, naming no folder here and no
// remote location.
std::vector<NotOpened> unusable_arguments(const std::vector<std::string>& argv,
                                          std::string_view cwd);

// Opens each location with `open`, in order, every one whatever the others
// did; those it refused, with its error's message.
std::vector<NotOpened> open_each(const std::vector<std::string>& locations,
                                 const std::function<Result<void>(const std::string&)>& open);

// The one notice for every folder of a launch that was not opened ("3
// folders weren't opened: …"), naming the first few reasons; empty when
// there is none.
std::string not_opened_notice(const std::vector<NotOpened>& skipped);

}  // namespace corvalent::launch

/*
 * Turns command-line arguments into the folders and ssh targets to open, and carries a chosen one
 * to the page as a percent-encoded repo query parameter. launch_path() decides about a single
 * argument; launch_paths() collects what it accepts and unusable_arguments() explains what it
 * turns down, so the two must keep agreeing. Functions that take argv skip element 0, the
 * program's name, except text_arguments(), which keeps it so that positions still hold.
 */
#include "corvalent/desktop/launch.hpp"

#include <fmt/format.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdint>

#include "corvalent/desktop/config.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::launch {

namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> launch_path(std::string_view arg, std::string_view cwd) {
  // A leading dash marks an option, so a folder with such a name has to be given as "./-name".
  if (!arg.empty() && arg.front() == '-') return std::nullopt;
  std::string path;
  // With cwd "/home/u", "src" becomes "/home/u/src", and an empty argument means cwd itself.
  // Without a cwd the argument is used as it stands.
  if (arg.starts_with("/") || cwd.empty()) {
    path = std::string(arg);
  } else if (arg.empty()) {
    path = std::string(cwd);
  } else {
    path = std::string(cwd);
    if (!path.ends_with("/")) path += "/";
    path += arg;
  }
  // The local folder is tried first, so it wins over an ssh target spelled the same way. The path
  // is returned as joined: "." gives "/home/u/.".
  if (!path.empty() && is_folder(path)) return path;
  return ssh::parse_target(arg);
}

std::vector<std::string> text_arguments(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // The program's name is repaired rather than dropped, since later code counts arguments from
    // 1. Other arguments that aren't UTF-8 are left out, because a repaired path would name
    // something else.
    if (i == 0) {
      out.push_back(text::lossy_utf8(argv[i]));
    } else if (text::is_valid_utf8(argv[i])) {
      out.push_back(argv[i]);
    }
  }
  return out;
}

std::vector<std::string> launch_paths(const std::vector<std::string>& argv, std::string_view cwd) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (auto p = launch_path(argv[i], cwd)) out.push_back(std::move(*p));
  }
  return out;
}

std::string encode_query(std::string_view text) {
  std::string out;
  // Taken as unsigned so a byte above 0x7F formats as two hex digits: "é" in UTF-8 becomes
  // "%C3%A9". A space becomes "%20" and "+" becomes "%2B", which query_repo() turns back exactly.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string repo_query(std::string_view folder) {
  return "?repo=" + encode_query(folder);
}

std::optional<std::string> query_repo(std::string_view query) {
  if (query.starts_with('?')) query.remove_prefix(1);
  // The fragment is cut off first; with no '#', find gives npos and substr keeps everything.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // The last pair has no '&' after it, so the step is capped: for "repo=/a" it is 7, not 8.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (!pair.starts_with("repo=")) continue;
    pair.remove_prefix(5);
    std::string out;
    for (std::size_t i = 0; i < pair.size(); ++i) {
      // Both digits must be inside the pair: in "%41" the last index is 2 and the size 3. An
      // incomplete or invalid escape is kept as plain text.
      if (pair[i] == '%' && i + 2 < pair.size() && hex_value(pair[i + 1]) >= 0 &&
          hex_value(pair[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(pair[i + 1]) * 16 + hex_value(pair[i + 2]));
        i += 2;
      } else {
        out += pair[i] == '+' ? ' ' : pair[i];
      }
    }
    // The first repo parameter settles the result; when it is empty, a later one is not looked at.
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string page_url(std::string_view query, std::string_view origin) {
  return fmt::format("{}/{}{}", origin, config::kPage, query);
}

std::string origin_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto path = url.find('/', scheme + 3);
  return std::string(url.substr(0, path));
}

std::string with_repo_query(std::string_view url, std::string_view folder) {
  // The old query and fragment are both dropped, so repeated calls don't pile up repo parameters.
  std::string_view base = url.substr(0, url.find_first_of("?#"));
  return std::string(base) + repo_query(folder);
}

std::string repo_label(std::string_view folder) {
  // This is the 64-bit FNV-1a hash, of which only the low 32 bits are printed, without leading
  // zeros. An empty folder gives "repo-84222325". The same folder gives the same label in every
  // run, but two folders can share one.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : folder) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("repo-{:x}", static_cast<std::uint32_t>(h));
}

std::vector<std::string> document_urls(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string_view a = argv[i];
    // The scheme matches in any letter case, and the size check keeps the comparison inside the
    // argument. The URL is passed on undecoded.
    if (a.size() >= 7 && strncasecmp(a.data(), "file://", 7) == 0) out.push_back(argv[i]);
  }
  return out;
}

std::optional<std::string> file_url_path(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file's name.
  path = path.substr(0, path.find_first_of("?#"));
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      // Unlike in query_repo(), a '+' stays a '+', since it stands for a space only in queries.
      out += path[i];
    }
  }
  return out;
}

std::vector<NotOpened> unusable_arguments(const std::vector<std::string>& argv,
                                          std::string_view cwd) {
  std::vector<NotOpened> out;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (!a.empty() && a.front() == '-') continue;
    if (a.size() >= 7 && strncasecmp(a.data(), "file://", 7) == 0) continue;
    if (launch_path(a, cwd)) continue;
    std::string path = a;
    // Joined the same way as in launch_path(), so the message names the place that was tried.
    if (!a.starts_with("/") && !cwd.empty()) {
      path = std::string(cwd);
      if (!path.ends_with("/")) path += "/";
      path += a;
    }
    struct stat st {};
    // The reason is built before path is moved into the result below.
    std::string reason =
        ::stat(path.c_str(), &st) == 0 ? path + " is not a folder." : path + " doesn't exist.";
    out.push_back({std::move(path), std::move(reason)});
  }
  return out;
}

std::vector<NotOpened> open_each(const std::vector<std::string>& locations,
                                 const std::function<Result<void>(const std::string&)>& open) {
  std::vector<NotOpened> out;
  for (const auto& l : locations) {
    auto opened = open(l);
    // A failure is noted and the loop goes on, so one bad location doesn't stop the others.
    if (!opened) out.push_back({l, opened.error().message()});
  }
  return out;
}

std::string not_opened_notice(const std::vector<NotOpened>& skipped) {
  if (skipped.empty()) return {};
  constexpr std::size_t kShown = 3;
  std::string text = skipped.size() == 1
                         ? std::string("1 folder wasn't opened:")
                         : fmt::format("{} folders weren't opened:", skipped.size());
  for (std::size_t i = 0; i < skipped.size() && i < kShown; ++i) text += " " + skipped[i].reason;
  // With 5 skipped, the text gives the first three reasons and ends in " And 2 more."
  if (skipped.size() > kShown) text += fmt::format(" And {} more.", skipped.size() - kShown);
  return text;
}

}  // namespace corvalent::launch

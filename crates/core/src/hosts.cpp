/*
 * Lists the concrete host aliases in the user's ssh configuration, with the host name, user and
 * port set for them. Parsing starts at the main file and descends into each Include where it
 * stands, with all files adding to one shared result. The first value found for a field wins, so
 * the order in which files and lines are read decides the outcome. Files that can't be read and
 * values that can't be parsed are skipped without an error.
 */
#include "corvalent/hosts.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "corvalent/glob.hpp"
#include "corvalent/text.hpp"

namespace corvalent::hosts {

namespace fs = std::filesystem;

namespace {

// The main file and at most 8 levels of nested Include: enough for any
// real layout, and an Include loop stops there instead of recursing.
constexpr unsigned kMaxDepth = 8;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

// Only A to Z change, so the bytes of multi-byte UTF-8 characters stay intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The whole file as text, or nothing when it is not a readable regular file
// (a FIFO or device named by an Include must not block or flood the reader)
// or not valid UTF-8.
std::optional<std::string> read_text(const fs::path& file) {
  std::error_code ec;
  // This follows symbolic links, so a link to a regular file is accepted.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  if (!text::is_valid_utf8(data)) return std::nullopt;
  return data;
}

// One pair of surrounding double quotes removed.
std::string unquote(std::string_view v) {
  // The length test keeps a lone quote as it is; a pair with nothing between gives an empty
  // string.
  if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// An unsigned 16-bit decimal number with an optional leading '+'.
std::optional<std::uint16_t> parse_port(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the next step at 655359 at most, far from overflowing 32
    // bits. "+22" gives 22, while "+" alone and "65536" give nothing.
    if (n > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(n);
}

// Finds the alias or appends a new entry. It returns an index because a reference would dangle
// once the vector grows.
std::size_t index_of(std::vector<SshHost>& out, const std::string& alias) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].alias == alias) return i;
  }
  out.push_back(SshHost{.alias = alias, .hostname = {}, .user = {}, .port = {}});
  return out.size() - 1;
}

// The files named by one Include word.
std::vector<fs::path> include_targets(const std::string& word, const fs::path& ssh_dir,
                                      const fs::path& home) {
  fs::path path;
  if (word.starts_with("~/")) {
    // Joining an absolute path would replace home, so "~//x" has its leading slash removed first.
    path = home / fs::path(word.substr(2)).relative_path();
  } else if (word.starts_with("/")) {
    path = word;
  } else {
    // Other words are relative to the ssh folder, not to the file holding the Include.
    path = ssh_dir / word;
  }
  const std::string last = path.filename().string();
  // Wildcards count only in the last component; in a folder name they are taken literally.
  if (last.find_first_of("*?") != std::string::npos) {
    return expand_include(path.parent_path(), last);
  }
  return {path};
}

}  // namespace

// Splits on whitespace, with double quotes holding a word together: web "my host" db gives three
// words. A missing closing quote takes the rest of the text, and an empty pair gives an empty
// word. A quote inside a bare word is an ordinary character.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string_view rest = text::trim_ascii(text);
  while (!rest.empty()) {
    if (rest.front() == '"') {
      rest.remove_prefix(1);
      const std::size_t end = rest.find('"');
      if (end == std::string_view::npos) {
        words.emplace_back(rest);
        rest = {};
      } else {
        words.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
      }
    } else {
      std::size_t end = 0;
      while (end < rest.size() && !is_space(rest[end])) ++end;
      words.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    rest = trim_start(rest);
  }
  return words;
}

std::vector<fs::path> expand_include(const fs::path& folder, std::string_view pattern) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that is missing or can't be opened matches no files.
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!glob::matches(pattern, p.filename().string())) continue;
    std::error_code stat_ec;
    if (!fs::is_regular_file(p, stat_ec) || stat_ec) continue;
    files.push_back(p);
  }
  // Directory order is unspecified; sorting makes it predictable which file's value comes first
  // and wins.
  std::sort(files.begin(), files.end());
  return files;
}

// The main file is depth 0, and each Include adds one. The current block is local to each call, so
// an included file starts with no hosts selected and leaves the including block as it was.
void parse_config(const fs::path& file, const fs::path& ssh_dir, const fs::path& home,
                  std::vector<SshHost>& out, unsigned depth) {
  if (depth > kMaxDepth) return;
  const auto data = read_text(file);
  if (!data) return;

  // Indices into out of the hosts this block sets; while it is empty, settings apply to nobody.
  std::vector<std::size_t> current;
  bool in_match = false;

  for (std::string_view line : text::lines(*data)) {
    line = text::trim_ascii(line);
    if (line.empty() || line.front() == '#') continue;

    // The keyword ends at a space or '=', so "Port 2222", "Port=2222" and "Port = 2222" all read
    // the same.
    std::size_t kend = 0;
    while (kend < line.size() && !is_space(line[kend]) && line[kend] != '=') ++kend;
    const std::string keyword = ascii_lower(line.substr(0, kend));
    std::string_view value = trim_start(line.substr(kend));
    if (!value.empty() && value.front() == '=') value.remove_prefix(1);
    value = text::trim_ascii(value);

    if (keyword == "host") {
      current.clear();
      in_match = false;
      for (const std::string& word : split_words(value)) {
        // Patterns and negations name no concrete host; an empty word names none either.
        if (word.empty() || word.find_first_of("!*?") != std::string::npos) continue;
        // A later block naming the same alias reuses its entry and can fill only the fields still
        // unset.
        const std::size_t i = index_of(out, word);
        if (std::find(current.begin(), current.end(), i) == current.end()) current.push_back(i);
      }
    } else if (keyword == "match") {
      current.clear();
      in_match = true;
    } else if (keyword == "hostname" || keyword == "user") {
      if (in_match) continue;
      const std::string v = unquote(value);
      for (std::size_t i : current) {
        auto& field = keyword == "hostname" ? out[i].hostname : out[i].user;
        // An empty value also counts as set and blocks later ones.
        if (!field) field = v;
      }
    } else if (keyword == "port") {
      if (in_match) continue;
      const auto port = parse_port(value);
      // A bad port leaves the field open for a later valid one.
      if (!port) continue;
      for (std::size_t i : current) {
        if (!out[i].port) out[i].port = *port;
      }
    } else if (keyword == "include") {
      for (const std::string& word : split_words(value)) {
        for (const fs::path& target : include_targets(word, ssh_dir, home)) {
          // Recursing on the spot lets the included values win over lines further down this file.
          parse_config(target, ssh_dir, home, out, depth + 1);
        }
      }
    }
  }
}

std::vector<SshHost> list() {
  std::vector<SshHost> out;
  const char* home = std::getenv("HOME");
  // An empty HOME would make the paths relative to the working folder.
  if (home == nullptr || *home == '\0') return out;
  const fs::path home_dir(home);
  const fs::path ssh_dir = home_dir / ".ssh";
  parse_config(ssh_dir / "config", ssh_dir, home_dir, out, 0);
  return out;
}

}  // namespace corvalent::hosts

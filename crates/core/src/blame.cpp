/*
 * Runs git blame in porcelain form on one path and turns its output into a list of commits and a
 * list of lines that point into it by index. The parser works as a small state machine: a header
 * line picks the commit, the field lines after it fill that commit in, and a tab line carries the
 * file's text and closes the entry.
 */
#include "corvalent/blame.hpp"

#include <charconv>
#include <unordered_map>

#include "corvalent/git.hpp"
#include "corvalent/text.hpp"

namespace corvalent::blame {

namespace {

// Forty digits is the least, not the exact length, so 64-digit SHA-256 ids pass too. Field names
// such as "author" fail on length.
bool is_hex_key(std::string_view s) {
  if (s.size() < 40) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::int64_t parse_i64(std::string_view s) {
  return text::parse_number<std::int64_t>(s).value_or(0);
}

// The n-th (0-based) space-separated token of a line.
std::string_view token(std::string_view line, int n) {
  for (int i = 0; i < n; ++i) {
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return {};
    line.remove_prefix(sp + 1);
  }
  return line.substr(0, line.find(' '));
}

std::string_view strip_brackets(std::string_view s) {
  while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
  return s;
}

}  // namespace

Blame parse(std::string_view out, std::string_view path, const std::optional<std::string>& rev) {
  Blame b{std::string(path), rev, {}, {}};
  // Porcelain output gives a commit's author and summary only the first time it appears. Later
  // headers with the same id find its slot here, so their lines share that one entry. The keys are
  // views into `out`.
  std::unordered_map<std::string_view, std::size_t> index;
  std::size_t current = 0;
  std::uint32_t line_no = 0;
  bool open = false;

  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    std::string_view line =
        out.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? out.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Tested before anything else, so file text that looks like a header or a field is never read
    // as one.
    if (!line.empty() && line.front() == '\t') {
      if (open) {
        b.lines.push_back(BlameLine{line_no, current, text::lossy_utf8(line.substr(1))});
        open = false;
      }
      continue;
    }
    std::size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view value =
        sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);

    if (is_hex_key(key)) {
      // In the header "<id> 12 15 3", token 2 is 15, the line's number in the blamed version;
      // token 1 is its number in the commit's own version.
      line_no = text::parse_u32(token(line, 2)).value_or(0);
      auto [it, added] = index.try_emplace(key, b.commits.size());
      if (added) {
        BlameCommit c;
        c.oid = std::string(key);
        c.short_oid = c.oid.substr(0, 7);
        b.commits.push_back(std::move(c));
      }
      current = it->second;
      open = true;
      continue;
    }
    if (!open) continue;
    // Looked up again for each field, since adding a commit can move the vector's elements.
    BlameCommit& c = b.commits[current];
    if (key == "author") {
      c.author_name = text::lossy_utf8(value);
    } else if (key == "author-mail") {
      c.author_email = text::lossy_utf8(strip_brackets(value));
    } else if (key == "author-time") {
      c.time = parse_i64(value);
    } else if (key == "summary") {
      c.summary = text::lossy_utf8(value);
    }
  }
  return b;
}

Result<Blame> blame(const repo::Repo& repo, std::string_view path,
                    const std::optional<std::string>& rev) {
  // Names and summaries are decoded as UTF-8, whatever output encoding the
  // user set.
  git::Args args{"-c", "i18n.logOutputEncoding=UTF-8", "blame", "--porcelain", "-w"};
  if (rev) {
    // blame does not take --end-of-options, so a revision that would read as
    // an option is refused outright.
    TRY(git::plain_rev(*rev));
    args.push_back(*rev);
  }
  // Keeps the path from being read as a revision or an option.
  args.push_back("--");
  args.emplace_back(path);
  auto out = TRY(git::run(repo.at, args, {.raw = true}));
  return parse(out, path, rev);
}

}  // namespace corvalent::blame

#include "corvalent/diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <map>

#include "corvalent/enum_text.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/log.hpp"
#include "corvalent/text.hpp"

namespace corvalent::diff {

namespace {

// Options ahead of every diff run: the user's configuration must not change
// the header prefixes the parser reads, nor drop the space of empty context
// lines (which would corrupt patches cut from the output). Paths given after
// "--" are literal, never patterns.
git::Args diff_cmd(std::initializer_list<std::string_view> rest) {
  git::Args a{"-c",
              "diff.noprefix=false",
              "-c",
              "diff.mnemonicPrefix=false",
              "-c",
              "diff.srcPrefix=a/",
              "-c",
              "diff.dstPrefix=b/",
              "-c",
              "diff.suppressBlankEmpty=false",
              "-c",
              "diff.submodule=short",
              "--literal-pathspecs",
              "diff"};
  for (auto r : rest) a.emplace_back(r);
  return a;
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (s.starts_with('+')) return std::nullopt;
  return text::parse_number<std::uint32_t>(s);
}

std::int64_t read_i64(std::string_view s) {
  return text::parse_number<std::int64_t>(s).value_or(0);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Reads a C-quoted name (git's form for paths with '"', '\', control or, with
// quotepath on, non-ASCII bytes) starting at the opening quote. Returns the
// raw bytes and the number of characters consumed, or none when unterminated.
std::optional<std::pair<std::string, std::size_t>> unquote_at(std::string_view s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return std::pair{std::move(out), i + 1};
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    char e = s[i++];
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '0':
      case '1':
      case '2':
      case '3': {
        int v = e - '0';
        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
          v = v * 8 + (s[i++] - '0');
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        out.push_back(e);
        break;  // '\\', '"' and anything else taken as is
    }
  }
  return std::nullopt;
}

// A name as git prints it in a header line: unquoted when quoted, its bytes
// as they are.
std::string name_bytes(std::string_view s) {
  if (auto q = unquote_at(s); q && q->second == s.size()) return std::move(q->first);
  return std::string(s);
}

// The path bytes of a "diff --git a/X b/Y" line, for files whose other
// headers give none (mode changes, binary files). The new name is preferred.
std::string path_from_git_line(std::string_view line) {
  std::string_view rest = line.substr(std::min<std::size_t>(11, line.size()));
  auto strip_b = [](std::string s) { return s.starts_with("b/") ? s.substr(2) : s; };
  if (!rest.empty() && rest.front() == '"') {
    // Old name quoted: the new name follows after one space.
    if (auto q = unquote_at(rest); q && q->second < rest.size()) {
      return strip_b(name_bytes(rest.substr(q->second + 1)));
    }
  }
  if (auto qpos = rest.find(" \"b/"); qpos != std::string_view::npos && rest.back() == '"') {
    return strip_b(name_bytes(rest.substr(qpos + 1)));
  }
  // Both unquoted: when old and new names are the same (the usual case) the
  // line is "a/P b/P", which stays unambiguous even when P holds " b/".
  if (rest.size() >= 5 && rest.size() % 2 == 1 && rest.starts_with("a/")) {
    std::size_t n = (rest.size() - 5) / 2;
    std::string_view a = rest.substr(2, n), b = rest.substr(n + 5);
    if (rest.substr(n + 2, 3) == " b/" && a == b) return std::string(b);
  }
  auto pos = line.find(" b/");
  if (pos == std::string_view::npos) return {};
  return std::string(line.substr(pos + 3));
}

}  // namespace

constexpr EnumText<LineKind> kLineKindTexts[] = {
    {LineKind::Ctx, "ctx"}, {LineKind::Add, "add"}, {LineKind::Del, "del"}};

std::string_view to_string(LineKind kind) {
  return text_of(kLineKindTexts, kind, "ctx");
}

constexpr EnumText<SignatureStatus> kSignatureStatusTexts[] = {
    {SignatureStatus::Good, "good"},
    {SignatureStatus::Bad, "bad"},
    {SignatureStatus::Untrusted, "untrusted"},
    {SignatureStatus::Expired, "expired"},
    {SignatureStatus::ExpiredKey, "expiredKey"},
    {SignatureStatus::Revoked, "revoked"},
    {SignatureStatus::Unknown, "unknown"}};

std::string_view to_string(SignatureStatus status) {
  return text_of(kSignatureStatusTexts, status, "unknown");
}

std::optional<std::string> header_path(std::string_view value) {
  // git ends a name holding a space with a TAB, for patch(1)'s sake.
  if (value.ends_with('\t') && value.find(' ') != std::string_view::npos) value.remove_suffix(1);
  std::string name = name_bytes(value);
  if (name == "/dev/null") return std::nullopt;
  if (name.starts_with("a/") || name.starts_with("b/")) return name.substr(2);
  return name;
}

std::pair<std::uint32_t, std::uint32_t> parse_range(std::string_view side) {
  while (!side.empty() && (side.front() == '-' || side.front() == '+')) side.remove_prefix(1);
  auto comma = side.find(',');
  if (comma == std::string_view::npos) return {read_u32(side).value_or(0), 1};
  return {read_u32(side.substr(0, comma)).value_or(0),
          read_u32(side.substr(comma + 1)).value_or(0)};
}

std::string RawFile::patch(std::span<const std::size_t> hunk_indexes) const {
  std::string out;
  for (const auto& l : header) {
    out += l;
    out += '\n';
  }
  for (std::size_t i : hunk_indexes) {
    if (i >= hunks.size()) continue;
    for (const auto& l : hunks[i].lines) {
      out += l;
      out += '\n';
    }
  }
  return out;
}

namespace {

// Reads a diff line by line into its files (see parse_raw). With a cut, the
// hunks of a file the cut does not want are dropped as they come, and those
// of the wanted files are kept up to `keep` bytes of lines in all: the lines
// past that are counted, not kept. Then a diff of any size is read in little
// more memory than the part kept.
class Parser {
 public:
  struct Cut {
    std::function<bool(const RawFile&)> wanted;
    std::size_t keep = 0;
  };
  // What a cut left out of a wanted file.
  struct Left {
    bool truncated = false;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
  };

  Parser() = default;
  explicit Parser(Cut cut) : cut_(std::move(cut)) {}

  void line(std::string_view line) {
    if (line.size() >= 11 && line.starts_with("diff --git ")) {
      end_header();
      files_.emplace_back();
      left_.emplace_back();
      files_.back().header.emplace_back(line);
      in_hunk_ = false;
      named_ = false;
      return;
    }
    if (files_.empty()) return;
    RawFile& f = files_.back();
    if (line.starts_with("@@")) {
      end_header();
      in_hunk_ = true;
      if (keeps(line)) f.hunks.push_back(RawHunk{{std::string(line)}});
      return;
    }
    if (in_hunk_) {
      if (!line.empty() &&
          (line[0] == ' ' || line[0] == '+' || line[0] == '-' || line[0] == '\\')) {
        if (keeps(line)) {
          f.hunks.back().lines.emplace_back(line);
        } else if (wanted_) {
          Left& l = left_.back();
          if (line[0] == '+') ++l.additions;
          if (line[0] == '-') ++l.deletions;
        }
      }
      return;
    }
    if (line.empty()) return;
    f.header.emplace_back(line);
    if (line.starts_with("--- ")) {
      f.old_path = header_path(line.substr(4));
    } else if (line.starts_with("+++ ")) {
      if (auto p = header_path(line.substr(4))) f.path = std::move(*p);
    } else if (line.starts_with("new file mode")) {
      f.kind = ChangeKind::Added;
    } else if (line.starts_with("deleted file mode")) {
      f.kind = ChangeKind::Deleted;
    } else if (line.starts_with("rename from ")) {
      f.old_path = name_bytes(line.substr(12));
      f.kind = ChangeKind::Renamed;
    } else if (line.starts_with("rename to ")) {
      f.path = name_bytes(line.substr(10));
    } else if (line.starts_with("Binary files ") || line.starts_with("GIT binary patch")) {
      f.binary = true;
    }
  }

  // The files, with what the cut left out of each.
  std::pair<std::vector<RawFile>, std::vector<Left>> finish() {
    end_header();
    return {std::move(files_), std::move(left_)};
  }

 private:
  // The header is whole once the first hunk starts (or the file ends): its
  // names are kept as bytes and decoded for display only now.
  void end_header() {
    if (files_.empty() || named_) return;
    named_ = true;
    RawFile& f = files_.back();
    if (f.path.empty()) f.path = path_from_git_line(f.header.front());
    if (f.kind == ChangeKind::Deleted && f.old_path) {
      f.path = std::move(*f.old_path);
      f.old_path.reset();
    }
    f.path_bytes = f.path;
    f.old_path_bytes = f.old_path;
    f.path = text::lossy_utf8(f.path);
    if (f.old_path) f.old_path = text::lossy_utf8(*f.old_path);
    wanted_ = !cut_.wanted || cut_.wanted(f);
  }

  // Whether a hunk line of the current file is kept; past the cut no line of
  // a wanted file is, so what is shown is one unbroken start of the diff.
  bool keeps(std::string_view line) {
    if (!cut_.wanted) return true;
    if (!wanted_) return false;
    if (cutting_ || kept_ >= cut_.keep) {
      cutting_ = true;
      left_.back().truncated = true;
      return false;
    }
    kept_ += line.size() + 1;
    return true;
  }

  Cut cut_;
  std::vector<RawFile> files_;
  std::vector<Left> left_;
  bool in_hunk_ = false;
  bool named_ = true;
  bool wanted_ = true;
  bool cutting_ = false;
  std::size_t kept_ = 0;
};

// Splits output that arrives in pieces into lines for a parser.
class LineFeed {
 public:
  explicit LineFeed(Parser& parser) : parser_(parser) {}
  void operator()(std::string_view chunk) {
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        partial_.append(chunk);
        return;
      }
      if (partial_.empty()) {
        parser_.line(chunk.substr(0, nl));
      } else {
        partial_.append(chunk.substr(0, nl));
        parser_.line(partial_);
        partial_.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }
  void finish() {
    if (!partial_.empty()) parser_.line(partial_);
    partial_.clear();
  }

 private:
  Parser& parser_;
  std::string partial_;
};

}  // namespace

std::vector<RawFile> parse_raw(std::string_view bytes) {
  Parser parser;
  LineFeed feed(parser);
  feed(bytes);
  feed.finish();
  return std::move(parser.finish().first);
}

FileDiff to_file_diff(const RawFile& file, ChangeKind fallback) {
  FileDiff d;
  d.path = file.path_bytes;
  if (file.old_path_bytes && *file.old_path_bytes != file.path_bytes) {
    d.old_path = file.old_path_bytes;
  }
  d.kind = file.kind.value_or(fallback);
  d.binary = file.binary;
  for (const auto& raw : file.hunks) {
    DiffHunk h;
    h.header = text::lossy_utf8(raw.lines.front());
    auto pieces = text::split(h.header, ' ');
    std::tie(h.old_start, h.old_lines) = parse_range(pieces.size() > 1 ? pieces[1] : "-0");
    std::tie(h.new_start, h.new_lines) = parse_range(pieces.size() > 2 ? pieces[2] : "+0");
    std::uint32_t old_no = h.old_start, new_no = h.new_start;
    for (std::size_t i = 1; i < raw.lines.size(); ++i) {
      std::string_view l = raw.lines[i];
      if (l.empty()) continue;
      DiffLine dl;
      if (l[0] == ' ') {
        dl = {LineKind::Ctx, old_no++, new_no++, {}};
      } else if (l[0] == '+') {
        dl = {LineKind::Add, std::nullopt, new_no++, {}};
        ++d.additions;
      } else if (l[0] == '-') {
        dl = {LineKind::Del, old_no++, std::nullopt, {}};
        ++d.deletions;
      } else {
        continue;
      }
      dl.text = text::lossy_utf8(l.substr(1));
      h.lines.push_back(std::move(dl));
    }
    d.hunks.push_back(std::move(h));
  }
  return d;
}

namespace {

// Reads a diff from git as it comes, keeping only the files `wanted` takes
// and of them no more than `keep` bytes of lines.
Result<std::pair<std::vector<RawFile>, std::vector<Parser::Left>>> read_cut(
    const repo::Repo& repo, const git::Args& args, const std::vector<int>& allowed,
    std::function<bool(const RawFile&)> wanted, std::size_t keep) {
  Parser parser({std::move(wanted), keep});
  LineFeed feed(parser);
  TRY(git::stream(repo.at, args, std::ref(feed), {.allowed = allowed, .raw = true}));
  feed.finish();
  return parser.finish();
}

// One working-tree path's diff on one side as read, and the kind of the
// path's status row there.
struct PathRead {
  std::vector<RawFile> files;
  std::vector<Parser::Left> left;
  ChangeKind kind = ChangeKind::Modified;
};

// The diff of `path` alone on one side: git's diff of that path (for the
// staged side, of its old name too when it is a rename's new name).
Result<PathRead> read_path(const repo::Repo& repo, std::string_view path, bool staged,
                           std::size_t keep) {
  const auto wanted = [path](const RawFile& f) { return f.path_bytes == path; };
  const auto diff_of = [&](std::initializer_list<std::string_view> args,
                           std::optional<std::string> old_path,
                           std::vector<int> allowed = {}) -> Result<PathRead> {
    git::Args a = diff_cmd(args);
    if (old_path) a.push_back(std::move(*old_path));
    a.emplace_back(path);
    auto [files, left] = TRY(read_cut(repo, a, allowed, wanted, keep));
    return PathRead{std::move(files), std::move(left)};
  };
  const auto found = [&](const PathRead& r) { return std::ranges::any_of(r.files, wanted); };
  // git diffs a symlink as a file holding its target. Without an index entry
  // it reads the target only for a link to a file: for a link to a folder
  // (`..`, a link into a loop of folders) it looks into the folder and shows
  // nothing. Such a link is shown as git shows a new one.
  const auto new_link = [&](PathRead& r) -> Result<void> {
    auto target = fsx::exec(repo.at, "readlink", {"-n", "--", std::string(path)});
    if (!target || !target->ok) return {};
    RawFile f;
    f.header = {"diff --git a/" + std::string(path) + " b/" + std::string(path),
                "new file mode 120000", "--- /dev/null", "+++ b/" + std::string(path)};
    f.hunks.push_back(
        RawHunk{{"@@ -0,0 +1 @@", "+" + target->stdout_bytes, "\\ No newline at end of file"}});
    f.kind = ChangeKind::Added;
    f.path_bytes = std::string(path);
    f.path = text::lossy_utf8(path);
    r.files.push_back(std::move(f));
    r.left.emplace_back();
    return {};
  };
  // A path git diffs on its own is read in one run, its kind from the diff's
  // header; only a path that diff shows nothing for (an untracked file, a
  // conflict, no change), or a file new in the index (maybe a rename's new
  // name), is looked up in the status of that side.
  if (!staged) {
    auto read = TRY(diff_of({"--no-color", "--no-ext-diff", "-U3", "--"}, std::nullopt));
    if (found(read)) return read;
    const auto row = TRY(status::path_row(repo, path, status::ChangeSide::Unstaged));
    if (row && row->kind == ChangeKind::Untracked) {
      auto against_nothing =
          diff_of({"--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null"}, std::nullopt,
                  {1} /* the sides differ */);
      if (against_nothing) read = std::move(*against_nothing);
      if (!found(read)) TRY(new_link(read));
      if (!against_nothing && !found(read)) return std::unexpected(against_nothing.error());
    }
    read.kind = row ? row->kind : ChangeKind::Modified;
    return read;
  }
  auto read =
      TRY(diff_of({"--no-color", "--no-ext-diff", "-U3", "--cached", "-M", "--"}, std::nullopt));
  auto at = std::ranges::find_if(read.files, wanted);
  if (at != read.files.end() && at->kind != ChangeKind::Added) return read;
  const auto row = TRY(status::path_row(repo, path, status::ChangeSide::Staged));
  if (row && row->old_path) {
    read = TRY(
        diff_of({"--no-color", "--no-ext-diff", "-U3", "--cached", "-M", "--"}, *row->old_path));
  }
  read.kind = row ? row->kind : ChangeKind::Modified;
  return read;
}

// The first file named `path`, or an empty file of that name.
RawFile take_file(std::vector<RawFile>& files, std::string_view path, std::size_t* index) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].path_bytes == path) {
      if (index) *index = i;
      return std::move(files[i]);
    }
  }
  RawFile file;
  file.path = text::lossy_utf8(path);
  file.path_bytes = std::string(path);
  return file;
}

// The page form of a file read with a cut: its counts are those of the whole diff.
FileDiff cut_form(const RawFile& file, const Parser::Left& left, ChangeKind fallback) {
  FileDiff d = to_file_diff(file, fallback);
  d.additions += left.additions;
  d.deletions += left.deletions;
  d.truncated = left.truncated;
  return d;
}

// git prints a type change (a file turned into a symlink or back) as a
// deletion followed by an addition of the same path. The page form of the
// file at `i` holds both halves when `i + 1` is the other half, so the old
// text and the new target both show.
FileDiff with_type_change(const std::vector<RawFile>& files, const std::vector<Parser::Left>& left,
                          std::size_t i, ChangeKind fallback) {
  FileDiff d = cut_form(files[i], left[i], fallback);
  if (i + 1 >= files.size() || files[i + 1].path_bytes != files[i].path_bytes ||
      files[i].kind != ChangeKind::Deleted || files[i + 1].kind != ChangeKind::Added) {
    return d;
  }
  FileDiff added = cut_form(files[i + 1], left[i + 1], fallback);
  d.kind = ChangeKind::Typechange;
  d.binary = d.binary || added.binary;
  d.additions += added.additions;
  d.deletions += added.deletions;
  d.truncated = d.truncated || added.truncated;
  for (auto& h : added.hunks) d.hunks.push_back(std::move(h));
  return d;
}

}  // namespace

Result<std::pair<RawFile, ChangeKind>> raw_file(const repo::Repo& repo, std::string_view path,
                                                bool staged) {
  auto read = TRY(read_path(repo, path, staged, kWholeDiff));
  RawFile file = take_file(read.files, path, nullptr);
  if (read.kind == ChangeKind::Untracked) file.kind = ChangeKind::Untracked;
  const ChangeKind kind = file.kind.value_or(read.kind);
  return std::pair{std::move(file), kind};
}

Result<FileDiff> file_diff(const repo::Repo& repo, std::string_view path, bool staged,
                           std::size_t keep) {
  auto read = TRY(read_path(repo, path, staged, keep));
  for (std::size_t i = 0; i < read.files.size() && i < read.left.size(); ++i) {
    if (read.files[i].path_bytes != path) continue;
    if (read.kind == ChangeKind::Untracked) read.files[i].kind = ChangeKind::Untracked;
    return with_type_change(read.files, read.left, i, read.kind);
  }
  return to_file_diff(take_file(read.files, path, nullptr), read.kind);
}

Result<std::string> empty_tree(const repo::Repo& repo) {
  auto out = TRY(git::run(repo.at, {"hash-object", "-t", "tree", "--stdin"}));
  return std::string(text::trim_unicode(out));
}

namespace {

// A `show` run whose output is parsed.
git::Args show_cmd(std::string_view format, std::string_view rev) {
  // log.showSignature would put verification text ahead of the format; the
  // output is decoded as UTF-8, so git is asked for UTF-8. The revision is
  // peeled so that a tag shows its commit rather than the tag's own text.
  return {"-c",
          "i18n.logOutputEncoding=UTF-8",
          "show",
          "-s",
          "--no-show-signature",
          std::string(format),
          "--end-of-options",
          std::string(rev) + "^{commit}"};
}

// The changed files from `--name-status -z` output, without counts.
std::vector<FileDiff> name_status_files(std::string_view out) {
  std::vector<std::string_view> pieces;
  for (auto p : text::split(out, '\0')) {
    if (!p.empty()) pieces.push_back(p);
  }
  std::vector<FileDiff> files;
  std::size_t i = 0;
  auto next = [&]() -> std::string {
    return i < pieces.size() ? std::string(pieces[i++]) : std::string();
  };
  while (i < pieces.size()) {
    char st = pieces[i++].front();
    FileDiff f;
    f.kind = status::kind_of_letter(st);
    if (st == 'R' || st == 'C') {
      f.old_path = next();
      f.path = next();
    } else {
      f.path = next();
    }
    files.push_back(std::move(f));
  }
  return files;
}

// Fills counts from `--numstat -z` output, matched to the files by position.
void apply_numstat(std::string_view out, std::vector<FileDiff>& files) {
  auto records = text::split(out, '\0');
  std::size_t file = 0;
  for (std::size_t r = 0; r < records.size() && file < files.size(); ++r) {
    std::string_view rec = records[r];
    if (rec.empty()) break;
    auto tab = rec.find('\t');
    std::string_view added = rec.substr(0, tab);
    std::string_view deleted = "0";
    bool has_path = false;
    if (tab != std::string_view::npos) {
      std::string_view rest = rec.substr(tab + 1);
      auto tab2 = rest.find('\t');
      deleted = rest.substr(0, tab2);
      has_path = tab2 != std::string_view::npos && tab2 + 1 < rest.size();
    }
    if (!has_path) r += 2;  // a detected rename: old and new path follow
    FileDiff& f = files[file++];
    f.binary = added == "-";
    f.additions = read_u32(added).value_or(0);
    f.deletions = read_u32(deleted).value_or(0);
  }
}

// The first parent, or the empty tree for a root commit.
Result<std::string> base_of(const repo::Repo& repo, const std::vector<std::string>& parents) {
  if (!parents.empty()) return parents.front();
  return empty_tree(repo);
}

SignatureStatus status_of_letter(std::string_view s) {
  if (s.size() != 1) return SignatureStatus::Unknown;
  switch (s[0]) {
    case 'G':
      return SignatureStatus::Good;
    case 'B':
      return SignatureStatus::Bad;
    case 'U':
      return SignatureStatus::Untrusted;
    case 'X':
      return SignatureStatus::Expired;
    case 'Y':
      return SignatureStatus::ExpiredKey;
    case 'R':
      return SignatureStatus::Revoked;
    default:
      return SignatureStatus::Unknown;
  }
}

std::optional<std::string> non_empty_trimmed(const std::vector<std::string_view>& pieces,
                                             std::size_t i) {
  if (i >= pieces.size()) return std::nullopt;
  std::string_view t = text::trim_unicode(pieces[i]);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<SignatureInfo> signature(const repo::Repo& repo, std::string_view oid) {
  if (oid.starts_with("-")) return std::nullopt;
  auto raw = git::run(repo.at, {"cat-file", "commit", std::string(oid)});
  if (!raw) return std::nullopt;
  std::string_view obj = *raw;
  std::string_view head = obj.substr(0, obj.find("\n\n"));
  bool signed_commit = false;
  for (auto line : text::split(head, '\n')) {
    if (line.starts_with("gpgsig")) {
      signed_commit = true;
      break;
    }
  }
  if (!signed_commit) return std::nullopt;
  auto out = git::run(repo.at, show_cmd("--format=%G?%x00%GS%x00%GK", oid));
  std::string_view text = out ? trim_end(*out) : std::string_view{};
  auto pieces = text::split_n(text, '\0', 3);
  SignatureInfo info;
  info.status = status_of_letter(pieces[0]);
  info.signer = non_empty_trimmed(pieces, 1);
  info.key = non_empty_trimmed(pieces, 2);
  return info;
}

namespace {

// A commit's detail: its placeholders, in the order of the field numbers; the
// message keeps the rest.
enum DetailField : std::size_t {
  kOid,
  kParents,
  kAuthorName,
  kAuthorEmail,
  kAuthorTime,
  kCommitterName,
  kCommitterTime,
  kMessage,
  kDetailFields
};
constexpr std::array<std::string_view, kDetailFields> kDetailFormat{"%H",  "%P",  "%an", "%ae",
                                                                    "%at", "%cn", "%ct", "%B"};

}  // namespace

Result<CommitDetail> commit_detail(const repo::Repo& repo, std::string_view rev,
                                   const KnownLabels& known) {
  TRY(git::plain_rev(rev));
  auto out = TRY(git::run(repo.at, show_cmd(git::format_arg(kDetailFormat, "%x00"), rev)));
  auto f = text::split_n(out, '\0', kDetailFields);
  if (f.size() < kDetailFields) {
    return std::unexpected(Error::invalid(fmt::format("Couldn't read commit {}.", rev)));
  }
  CommitDetail d;
  d.oid = std::string(f[kOid]);
  d.parents = split_ws(f[kParents]);
  d.author_name = std::string(f[kAuthorName]);
  d.author_email = std::string(f[kAuthorEmail]);
  d.author_time = read_i64(f[kAuthorTime]);
  d.committer_name = std::string(f[kCommitterName]);
  d.committer_time = read_i64(f[kCommitterTime]);
  d.message = std::string(trim_end(f[kMessage]));

  auto base = TRY(base_of(repo, d.parents));
  auto numstat = TRY(git::run(
      repo.at, diff_cmd({"--no-color", "-M", "--numstat", "-z", "--end-of-options", base, d.oid})));
  // The names are read as bytes: one that is not UTF-8 must still name its file.
  auto names = TRY(git::run(
      repo.at,
      diff_cmd({"--no-color", "-M", "--name-status", "-z", "--end-of-options", base, d.oid}),
      {.raw = true}));
  d.files = name_status_files(names);
  apply_numstat(numstat, d.files);

  if (auto labels = known ? known(d.oid) : std::nullopt) {
    d.refs = std::move(*labels);
  } else {
    auto refs = TRY(log::refs_by_oid(repo));
    if (auto it = refs.find(d.oid); it != refs.end()) d.refs = std::move(it->second);
  }
  d.signature = signature(repo, d.oid);
  return d;
}

Result<FileDiff> commit_file_diff(const repo::Repo& repo, std::string_view rev,
                                  std::string_view path, std::size_t keep) {
  TRY(git::plain_rev(rev));
  auto parents = TRY(git::run(repo.at, show_cmd("--format=%P", rev)));
  auto base = TRY(base_of(repo, split_ws(parents)));
  git::Args args = diff_cmd({"--no-color", "--no-ext-diff", "-M", "-U3", "--end-of-options"});
  args.push_back(base);
  args.emplace_back(rev);
  // The path is matched by its bytes, or by its text as the page shows it.
  auto names = [&](const RawFile& f) { return f.path_bytes == path || f.path == path; };
  auto [files, left] = TRY(read_cut(repo, args, {}, names, keep));
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!names(files[i])) continue;
    return with_type_change(files, left, i, ChangeKind::Modified);
  }
  RawFile empty;
  empty.path = text::lossy_utf8(path);
  empty.path_bytes = std::string(path);
  return to_file_diff(empty, ChangeKind::Modified);
}

}  // namespace corvalent::diff

#include "corvalent/stash.hpp"

#include <fmt/core.h>

#include <array>

#include "corvalent/git.hpp"
#include "corvalent/text.hpp"
#include "corvalent/undo.hpp"

namespace corvalent::stash {

namespace {

std::string selector(std::uint32_t index) {
  return fmt::format("stash@{{{}}}", index);
}

// "stash@{N}" with N an unsigned 32-bit decimal number (one leading "+").
std::optional<std::uint32_t> parse_selector(std::string_view s) {
  if (!s.starts_with("stash@{") || !s.ends_with('}')) return std::nullopt;
  return text::parse_number<std::uint32_t>(s.substr(7, s.size() - 8));
}

std::int64_t seconds(std::string_view s) {
  return text::parse_number<std::int64_t>(s).value_or(0);
}

// One stash row: its placeholders, in the order of the field numbers.
enum Field : std::size_t { kSelector, kOid, kTime, kSubject, kFields };
constexpr std::array<std::string_view, kFields> kFormat{"%gd", "%H", "%ct", "%gs"};

void record_removed(const repo::Repo& repo, const char* label, const StashEntry& e) {
  // The stash is already gone; the operation itself succeeded.
  undo::record_or_log(repo, label, undo::RestoreStash{e.oid, e.message},
                      fmt::format("{} done", label));
}

// The text between `at` and the next `sep` (or the end), and `at` moved past
// that separator; npos once the text is used up.
std::string_view next_field(std::string_view s, std::size_t& at, char sep) {
  auto end = s.find(sep, at);
  auto f = s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  at = end == std::string_view::npos ? end : end + 1;
  return f;
}

// Reads the listing's rows as git's output arrives, so the parse runs while
// git still writes (a remote run hands it over whole). Each row goes to the
// callee in one entry whose strings keep their room from row to row.
class ListReader {
 public:
  explicit ListReader(const RowSink& row) : row_(row) {}

  void feed(std::string_view chunk) {
    lines_.feed(chunk, [this](std::string_view l) { line(l); });
  }

  // A last line without its line feed.
  void finish() {
    lines_.finish([this](std::string_view l) { line(l); });
  }

 private:
  // One line (its line feed gone): a row, or nothing for a line that isn't
  // one. Only the message can hold other than ASCII; bytes in it that aren't
  // UTF-8 read as U+FFFD, as everywhere git's text is read.
  void line(std::string_view l) {
    if (l.ends_with('\r')) l.remove_suffix(1);
    std::array<std::string_view, kFields> f;
    std::size_t at = 0;
    for (auto& field : f) {
      if (at == std::string_view::npos) return;
      field = next_field(l, at, '\0');
    }
    auto index = parse_selector(f[kSelector]);
    if (!index) return;
    entry_.index = *index;
    entry_.oid.assign(f[kOid]);
    if (text::is_valid_utf8(f[kSubject])) {
      entry_.message.assign(f[kSubject]);
    } else {
      entry_.message = text::lossy_utf8(f[kSubject]);
    }
    entry_.time = seconds(f[kTime]);
    row_(entry_);
  }

  const RowSink& row_;
  StashEntry entry_;
  text::RecordSplitter lines_{'\n'};
};

}  // namespace

std::vector<StashEntry> parse_list(std::string_view out) {
  std::vector<StashEntry> rows;
  RowSink keep = [&](const StashEntry& e) { rows.push_back(e); };
  ListReader reader(keep);
  reader.feed(out);
  reader.finish();
  return rows;
}

Result<void> each(const repo::Repo& repo, const RowSink& row) {
  ListReader reader(row);
  // git's log writes each row with a write of its own into a pipe (GIT_FLUSH
  // unset): 100,000 stashes made 100,000 writes and as many wake-ups of this
  // reader. Whole buffers instead.
  git::RunOptions opts;
  opts.env = {{"GIT_FLUSH", "0"}};
  TRY(git::stream(
      repo.at,
      {"-c", "i18n.logOutputEncoding=UTF-8", "stash", "list", git::format_arg(kFormat, "%x00")},
      [&](std::string_view chunk) { reader.feed(chunk); }, opts));
  reader.finish();
  return {};
}

Result<std::vector<StashEntry>> list(const repo::Repo& repo) {
  std::vector<StashEntry> rows;
  TRY(each(repo, [&](const StashEntry& e) { rows.push_back(e); }));
  return rows;
}

Result<void> push(const repo::Repo& repo, const std::optional<std::string>& message) {
  git::Args args{"stash", "push", "--include-untracked"};
  if (message && !text::trim_unicode(*message).empty()) {
    // The message is the option's value, so it is never read as an option.
    args.push_back("-m");
    args.push_back(*message);
  }
  auto out = TRY(git::run(repo.at, args));
  // git says so and succeeds when there was nothing to stash (tracked
  // changes or untracked files; ignored ones are never stashed).
  for (auto line : text::lines(out)) {
    if (text::trim_ascii(line) == "No local changes to save") {
      return std::unexpected(Error::invalid("There are no local changes to stash."));
    }
  }
  return {};
}

Result<StashEntry> find(const repo::Repo& repo, std::uint32_t index, std::string_view oid) {
  auto all = TRY(list(repo));
  bool elsewhere = false;
  for (auto& e : all) {
    if (e.index == index && e.oid == oid) return std::move(e);
    if (e.index == index || e.oid == oid) elsewhere = true;
  }
  // The list changed since the caller read it (a stash pushed or dropped
  // from outside): acting by the index would hit another stash.
  if (elsewhere) return std::unexpected(Error::invalid(std::string(kMoved)));
  return std::unexpected(Error::invalid("That stash no longer exists."));
}

Result<void> apply(const repo::Repo& repo, std::uint32_t index, std::string_view oid, bool pop) {
  auto entry = TRY(find(repo, index, oid));
  // Applying names the stash by its commit, which no push can move; pop and
  // drop take only a stash@{N}, checked just above.
  auto ran = git::run(repo.at, {"stash", pop ? "pop" : "apply", pop ? selector(index) : entry.oid});
  if (!ran) {
    const auto* g = ran.error().get<error::Git>();
    // git keeps a stash whose changes conflict, popped or applied.
    if (g && ran.error().code() == "conflict") {
      return std::unexpected(Error::git(g->args, g->stderr_text,
                                        "Some files conflict with the stash. Resolve them in "
                                        "Changes; the stash is still saved."));
    }
    return std::unexpected(std::move(ran).error());
  }
  if (pop) record_removed(repo, "Pop stash", entry);
  return {};
}

Result<void> drop(const repo::Repo& repo, std::uint32_t index, std::string_view oid) {
  auto entry = TRY(find(repo, index, oid));
  TRY(git::run(repo.at, {"stash", "drop", selector(index)}));
  record_removed(repo, "Drop stash", entry);
  return {};
}

}  // namespace corvalent::stash

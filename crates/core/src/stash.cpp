#include "corvalent/stash.hpp"

#include <fmt/core.h>

#include <array>
#include <charconv>
#include <cstdio>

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

}  // namespace

std::vector<StashEntry> parse_list(std::string_view out) {
  std::vector<StashEntry> result;
  for (auto line : text::lines(out)) {
    auto f = text::split(line, '\0');
    if (f.size() < kFields) continue;
    auto index = parse_selector(f[kSelector]);
    if (!index) continue;
    result.push_back(
        StashEntry{*index, std::string(f[kOid]), std::string(f[kSubject]), seconds(f[kTime])});
  }
  return result;
}

Result<std::vector<StashEntry>> list(const repo::Repo& repo) {
  auto out = TRY(git::run(repo.path, {"-c", "i18n.logOutputEncoding=UTF-8", "stash", "list",
                                      git::format_arg(kFormat, "%x00")}));
  return parse_list(out);
}

Result<StashEntry> find(const repo::Repo& repo, std::uint32_t index) {
  auto all = TRY(list(repo));
  for (auto& e : all) {
    if (e.index == index) return std::move(e);
  }
  return std::unexpected(Error::invalid("That stash no longer exists."));
}

Result<void> push(const repo::Repo& repo, const std::optional<std::string>& message) {
  git::Args args{"stash", "push", "--include-untracked"};
  if (message && !text::trim_unicode(*message).empty()) {
    // The message is the option's value, so it is never read as an option.
    args.push_back("-m");
    args.push_back(*message);
  }
  TRY(git::run(repo.path, args));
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
  TRY(git::run(repo.path, {"stash", pop ? "pop" : "apply", pop ? selector(index) : entry.oid}));
  if (pop) record_removed(repo, "Pop stash", entry);
  return {};
}

Result<void> drop(const repo::Repo& repo, std::uint32_t index, std::string_view oid) {
  auto entry = TRY(find(repo, index, oid));
  TRY(git::run(repo.path, {"stash", "drop", selector(index)}));
  record_removed(repo, "Drop stash", entry);
  return {};
}

}  // namespace corvalent::stash

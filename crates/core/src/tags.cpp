#include "corvalent/tags.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "corvalent/git.hpp"
#include "corvalent/refs.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/text.hpp"

namespace corvalent::tags {

namespace {

std::optional<std::int64_t> seconds(std::string_view s) {
  return text::parse_number<std::int64_t>(s);
}

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

Error invalid_name(std::string_view name) {
  return Error::invalid(fmt::format("\u201c{}\u201d isn't a valid tag name.", name));
}

// git accepts refs/tags/-f as a ref name, but a tag called "-f" would later
// be read as an option; such names are refused outright.
Result<void> check_name(const repo::Repo& repo, std::string_view name) {
  if (name.empty() || name.starts_with('-')) return std::unexpected(invalid_name(name));
  if (!git::run(repo.at, {"check-ref-format", "refs/tags/" + std::string(name)})) {
    return std::unexpected(invalid_name(name));
  }
  return {};
}

}  // namespace

std::vector<Tag> parse_list(std::string_view listing) {
  std::vector<Tag> result;
  for (const refs::Ref& ref : refs::parse(listing)) {
    if (!ref.name.starts_with("refs/tags/")) continue;
    Tag t;
    t.name = ref.name.substr(10);
    t.annotated = ref.field[refs::kType] == "tag";
    const std::string_view peeled = ref.field[refs::kPeeled];
    t.oid = (t.annotated && !peeled.empty()) ? peeled : ref.object;
    if (t.annotated) {
      t.message = non_empty(ref.field[refs::kSubject]);
      t.tagger = non_empty(ref.field[refs::kTagger]);
    }
    t.time = seconds(ref.field[refs::kTime]);
    result.push_back(std::move(t));
  }
  // Newest first, as git sorts by -creatordate: a tag without a date counts
  // as the oldest, and ties keep the listing's name order.
  std::stable_sort(result.begin(), result.end(), [](const Tag& a, const Tag& b) {
    return a.time.value_or(0) > b.time.value_or(0);
  });
  return result;
}

Result<std::vector<Tag>> list(const repo::Repo& repo) {
  return parse_list(TRY(refs::read(repo)).text);
}

Result<void> create(const repo::Repo& repo, std::string_view name, std::string_view target,
                    const std::optional<std::string>& message) {
  if (auto ok = check_name(repo, name); !ok) return ok;
  std::string_view trimmed = message ? text::trim_unicode(*message) : std::string_view{};
  // With tag.gpgSign set even a lightweight tag becomes a signed one whose
  // message git asks an editor for; git must never wait for one.
  const git::Env env{{"GIT_EDITOR", "true"}};
  git::Args args = trimmed.empty() ? git::Args{"tag"} : git::Args{"tag", "-a", "-F", "-"};
  args.insert(args.end(), {"--end-of-options", std::string(name), std::string(target)});
  TRY(git::run(repo.at, args, {.input = trimmed, .env = env, .raw = true}));
  return {};
}

Result<std::optional<undo::UndoEntry>> delete_tag(const repo::Repo& repo, std::string_view name) {
  if (name.starts_with('-')) return std::unexpected(invalid_name(name));
  std::string refname = "refs/tags/" + std::string(name);
  auto oid = TRY(git::run(repo.at, {"rev-parse", "--verify", refname}));
  TRY(git::run(repo.at, {"tag", "-d", "--end-of-options", std::string(name)}));
  // The tag is gone: the delete is done whatever becomes of its undo entry.
  return undo::record_or_log(repo, fmt::format("Delete tag {}", name),
                             undo::RestoreRef{refname, std::string(text::trim_ascii(oid))},
                             fmt::format("tag {} deleted", name));
}

Result<void> push(const repo::Repo& repo, std::string_view name) {
  if (name.starts_with('-')) return std::unexpected(invalid_name(name));
  auto remote = TRY(remote::default_remote(repo));
  TRY(git::run(repo.at, {"push", "--end-of-options", remote, "refs/tags/" + std::string(name)}));
  return {};
}

}  // namespace corvalent::tags

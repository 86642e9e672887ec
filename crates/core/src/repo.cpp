#include "corvalent/repo.hpp"

#include "corvalent/git.hpp"
#include "corvalent/status.hpp"
#include "corvalent/text.hpp"

namespace corvalent::repo {

Result<HeadInfo> Repo::head() const {
  status::StatusReport rep = TRY(status::read(*this));
  return HeadInfo{.branch = std::move(rep.head),
                  .oid = std::move(rep.oid),
                  .detached = rep.detached,
                  .upstream = std::move(rep.upstream),
                  .ahead = rep.ahead,
                  .behind = rep.behind};
}

Result<RepoInfo> Repo::info() const {
  auto h = TRY(head());
  return RepoInfo{.path = text::lossy_utf8(path), .name = name(), .head = std::move(h)};
}

std::string Repo::name() const {
  std::string_view p = path;
  if (p.starts_with("ssh://")) p.remove_prefix(6);
  // The last component, "." components and repeated or trailing separators
  // ignored.
  std::string_view last;
  for (std::string_view part : text::split(p, '/')) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == "..") return "repo";
  return text::lossy_utf8(last);
}

GitIdentity Repo::identity() const {
  auto get = [this](const char* key) -> std::optional<std::string> {
    auto v = git::try_run(path, {"config", "--get", key});
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  return GitIdentity{
      .name = get("user.name"), .email = get("user.email"), .signing_key = get("user.signingkey")};
}

}  // namespace corvalent::repo

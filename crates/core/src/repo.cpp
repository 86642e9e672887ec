#include "corvalent/repo.hpp"

#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::repo {

Repo::Repo(std::string path, std::string git_dir)
    : Repo(Location::parse(path), Location::parse(git_dir)) {}

Repo::Repo(Location work, Location gitdir)
    : path(work.text), git_dir(gitdir.text), at(std::move(work)), git_at(std::move(gitdir)) {}

Result<Repo> open(const Location& location) {
  const std::string& shown = location.text;
  // A host that can't be reached says why, rather than reading as no folder.
  if (location.remote()) TRY(ssh::session(location.host));
  if (!fsx::stat(location).is_dir)
    return std::unexpected(Error::invalid(shown + " is not a folder."));
  auto out = git::run(location, {"rev-parse", "--show-toplevel", "--absolute-git-dir"});
  if (!out) {
    const Error& e = out.error();
    // git that can't be started, or a folder gone meanwhile, says so.
    if (!e.is<error::Git>()) return std::unexpected(e);
    if (auto unsafe = error::dubious_ownership_path(e.get<error::Git>()->stderr_text))
      return std::unexpected(Error::unsafe_repo(location.rehost(*unsafe).text));
    if (git::try_run(location, {"rev-parse", "--is-bare-repository"}) == "true")
      return std::unexpected(Error::bare_repo(shown));
    return std::unexpected(Error::not_a_repo(shown));
  }
  auto lines = text::lines(*out);
  if (lines.size() < 2) return std::unexpected(Error::not_a_repo(shown));
  return Repo(location.rehost(lines[0]), location.rehost(lines[1]));
}

Result<Repo> open(std::string_view location) {
  return open(Location::parse(location));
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
  // The three keys in one run, "key\nvalue" records; a key set more than
  // once takes its last value, as `config --get` does. None set is exit 1.
  const std::string out =
      git::try_run(at, {"config", "-z", "--get-regexp", "^user\\.(name|email|signingkey)$"})
          .value_or("");
  GitIdentity id;
  for (std::string_view record : text::split(out, '\0')) {
    auto nl = record.find('\n');
    if (nl == std::string_view::npos) continue;
    std::string_view key = record.substr(0, nl), value = record.substr(nl + 1);
    std::optional<std::string>* slot = key == "user.name"         ? &id.name
                                       : key == "user.email"      ? &id.email
                                       : key == "user.signingkey" ? &id.signing_key
                                                                  : nullptr;
    if (!slot) continue;
    *slot = value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  return id;
}

}  // namespace corvalent::repo

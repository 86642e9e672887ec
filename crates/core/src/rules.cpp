/*
 * Tests identity rules against a repository, and compares or writes its git identity. RepoFacts
 * collects the path, remote URLs and tags a rule may ask about, and rule_matches tests one pattern
 * against them. check sets the identity git reports beside an expected one, and apply writes a
 * profile into the repository's local config. Remote patterns and URLs pass through the same
 * normalizing, so two spellings of one remote compare equal.
 */
#include "corvalent/rules.hpp"

#include <cstdlib>

#include "corvalent/git.hpp"
#include "corvalent/glob.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::rules {

namespace {

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The pattern itself, or everything below it.
bool matches_at_or_below(const std::string& pattern, std::string_view text) {
  return glob::matches(pattern, text) || glob::matches(pattern + "/**", text);
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

RepoFacts RepoFacts::of(const repo::Repo& repo, std::vector<std::string> tags) {
  return RepoFacts{.path = repo.path, .urls = remote::urls(repo), .tags = std::move(tags)};
}

std::string normalize_url(std::string_view url) {
  bool has_scheme = url.find("://") != std::string_view::npos;
  std::string_view rest = url;
  if (auto p = rest.find("://"); p != std::string_view::npos) rest = rest.substr(p + 3);
  if (auto p = rest.rfind('@'); p != std::string_view::npos) rest = rest.substr(p + 1);
  std::string s(rest);
  if (auto p = s.find(':'); p != std::string::npos) s[p] = '/';
  while (!s.empty() && s.back() == '/') s.pop_back();
  while (s.ends_with(".git")) s.resize(s.size() - 4);
  auto segments = text::split(s, '/');
  // Without a scheme, as in host:42/app, the digits are part of the path and stay.
  if (has_scheme && segments.size() >= 3 && all_digits(segments[1])) {
    segments.erase(segments.begin() + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

// Only a leading ~/ is expanded, by the HOME of this process; a lone ~ or ~name/x comes back
// unchanged.
std::string expand_home(std::string_view t) {
  if (t.size() <= 1 || !t.starts_with("~/")) return std::string(t);
  const char* home = std::getenv("HOME");
  std::string h = home && text::is_valid_utf8(home) ? home : "";
  return h + "/" + std::string(t.substr(2));
}

bool rule_matches(RuleKind kind, std::string_view raw_pattern, const RepoFacts& facts) {
  std::string_view pattern = text::trim_unicode(raw_pattern);
  if (pattern.empty()) return false;
  switch (kind) {
    case RuleKind::Folder: {
      std::string p = expand_home(pattern);
      while (!p.empty() && p.back() == '/') p.pop_back();
      return matches_at_or_below(p, facts.path);
    }
    case RuleKind::Remote: {
      std::string p = normalize_url(pattern);
      for (const auto& url : facts.urls) {
        if (matches_at_or_below(p, normalize_url(url))) return true;
      }
      return false;
    }
    case RuleKind::Host: {
      for (const auto& url : facts.urls) {
        auto host = remote::url_host(url);
        if (host && glob::matches(pattern, *host)) return true;
      }
      // A repository opened over ssh also matches by the host it lives on, with any user@ cut off,
      // even when it has no remotes.
      if (auto split = ssh::split(facts.path)) {
        std::string_view host = split->host;
        if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
        return glob::matches(pattern, host);
      }
      return false;
    }
    case RuleKind::Tag:
      for (const auto& tag : facts.tags) {
        if (equal_ascii_nocase(tag, pattern)) return true;
      }
      return false;
  }
  return false;
}

// Without an expected identity only the current one is filled in. A name or email that isn't set
// compares as empty; email ignores ASCII case, while the name must match exactly after trimming.
IdentityCheck check(const repo::Repo& repo, const std::optional<Expected>& expected) {
  IdentityCheck result{.current = repo.identity()};
  if (!expected) return result;
  const auto& [identity, source] = *expected;
  std::string_view email = result.current.email ? std::string_view(*result.current.email) : "";
  std::string_view name =
      result.current.name ? text::trim_unicode(*result.current.name) : std::string_view();
  result.mismatch = !equal_ascii_nocase(email, text::trim_unicode(identity.email)) ||
                    name != text::trim_unicode(identity.name);
  result.expected = identity;
  result.source = source;
  return result;
}

// Writes stop at the first failure, and settings written before it stay.
Result<void> apply(const repo::Repo& repo, const IdentityProfile& identity) {
  auto set = [&](std::string_view key, std::string_view value) -> Result<void> {
    TRY(git::run(repo.at, {"config", "--local", std::string(key), std::string(value)}));
    return {};
  };
  // git fails when the key isn't there, which is the state wanted here, so the result is dropped.
  auto unset = [&](std::string_view key) {
    (void)git::run(repo.at, {"config", "--local", "--unset", std::string(key)});
  };
  TRY(set("user.name", text::trim_unicode(identity.name)));
  TRY(set("user.email", text::trim_unicode(identity.email)));
  std::string_view key =
      identity.signing_key ? text::trim_unicode(*identity.signing_key) : std::string_view();
  if (!key.empty()) {
    TRY(set("user.signingkey", key));
    TRY(set("commit.gpgsign", "true"));
    if (identity.signing_format && !identity.signing_format->empty()) {
      TRY(set("gpg.format", *identity.signing_format));
    }
  } else {
    unset("user.signingkey");
    unset("commit.gpgsign");
    unset("gpg.format");
  }
  std::string_view ssh_key =
      identity.ssh_key ? text::trim_unicode(*identity.ssh_key) : std::string_view();
  if (!ssh_key.empty()) {
    std::string path = expand_home(ssh_key);
    // The path stands in single quotes in a line git passes to a shell, where a quote inside it
    // would end the quoting early.
    std::erase(path, '\'');
    TRY(set("core.sshCommand", "ssh -i '" + path + "' -o IdentitiesOnly=yes"));
  } else {
    unset("core.sshCommand");
  }
  return {};
}

}  // namespace corvalent::rules

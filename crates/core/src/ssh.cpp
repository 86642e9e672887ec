#include "corvalent/ssh.hpp"

#include <algorithm>

#include "corvalent/text.hpp"

namespace corvalent {

namespace {

constexpr std::string_view kScheme = "ssh://";

// The host-side path of what follows "ssh://host" in a location: "/" for
// nothing, "~..." for "/~" and what follows it under the remote home.
std::string_view host_path(std::string_view tail) {
  if (tail.empty()) return "/";
  // Only a bare "~" component counts: "/~/src" becomes "~/src", while "/~bob" stays an absolute
  // path.
  if (tail.size() >= 2 && tail.starts_with("/~") && (tail.size() == 2 || tail[2] == '/')) {
    tail.remove_prefix(1);
  }
  return tail;
}

Location local(std::string text) {
  Location out{.text = std::move(text), .host = {}, .path = {}};
  // Copied from out.text because the parameter has already been moved from.
  out.path = out.text;
  return out;
}

}  // namespace

Location Location::here(std::string path) {
  return local(std::move(path));
}

Location Location::parse(std::string_view text) {
  if (auto where = ssh::split(text)) {
    return Location{.text = std::string(text),
                    .host = std::string(where->host),
                    .path = std::string(where->path)};
  }
  return local(std::string(text));
}

Location Location::child(std::string_view suffix) const {
  std::string joined = text + std::string(suffix);
  if (!remote()) return local(std::move(joined));
  // A location that isn't UTF-8 reads as no host's, as parse() has it.
  if (!text::is_valid_utf8(suffix)) return local(std::move(joined));
  std::string_view tail = std::string_view(joined).substr(kScheme.size() + host.size());
  return Location{.text = joined, .host = host, .path = std::string(host_path(tail))};
}

Location Location::entry(std::string_view name) const {
  std::string_view folder = text;
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // The copy's path is stale once its text is trimmed; child() reads only text and host.
  Location base = *this;
  base.text = std::string(folder);
  return base.child("/" + std::string(name));
}

Location Location::first(std::size_t length) const {
  // The length is in bytes, so a cut inside a multibyte character fails the UTF-8 check below and
  // gives a local location.
  std::string cut = text.substr(0, length);
  if (!remote() || !text::is_valid_utf8(cut)) return local(std::move(cut));
  // Shorter than "ssh://" and the host: no longer this host's.
  if (cut.size() < kScheme.size() + host.size()) return parse(cut);
  std::string_view tail = std::string_view(cut).substr(kScheme.size() + host.size());
  return Location{.text = cut, .host = host, .path = std::string(host_path(tail))};
}

Location Location::rehost(std::string_view printed) const {
  if (!remote()) return local(std::string(printed));
  Location out{.text = ssh::location(host, printed), .host = host, .path = {}};
  if (!text::is_valid_utf8(printed)) return local(std::move(out.text));
  out.path = host_path(std::string_view(out.text).substr(kScheme.size() + host.size()));
  return out;
}

}  // namespace corvalent

namespace corvalent::ssh {

// The host is a view into the argument, which must outlive the result.
std::optional<Split> split(std::string_view location) {
  if (location.size() < kScheme.size() || !location.starts_with(kScheme)) return std::nullopt;
  if (!text::is_valid_utf8(location)) return std::nullopt;
  std::string_view rest = location.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  Split out;
  out.host = rest.substr(0, slash);
  out.path = host_path(slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
  if (out.host.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_target(std::string_view input) {
  std::string_view t = text::trim_unicode(input);
  if (t.starts_with("ssh://")) {
    if (split(t)) return std::string(t);
    return std::nullopt;
  }
  std::size_t colon = t.find(':');
  // A single character before the colon is refused, so "C:/x" is not taken for host "C".
  if (colon == std::string_view::npos || colon < 2) return std::nullopt;
  std::string_view host = t.substr(0, colon);
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || c == '@';
    if (!ok) return std::nullopt;
  }
  std::string_view rest = t.substr(colon + 1);
  if (rest.size() >= 2 && rest.starts_with("//")) return std::nullopt;
  std::string path;
  if (rest.empty() || rest == "~") {
    path = "~";
  } else if (rest.starts_with("/") || rest.starts_with("~/")) {
    path = std::string(rest);
  } else {
    path = "~/" + std::string(rest);
  }
  if (path.starts_with("~")) return "ssh://" + std::string(host) + "/~" + path.substr(1);
  return "ssh://" + std::string(host) + path;
}

// The path must be empty or start with "/" or "~", since no separator is added after the host.
std::string location(std::string_view host, std::string_view path) {
  std::string out = "ssh://" + std::string(host);
  if (!path.empty() && path.front() == '~') {
    out += "/~";
    out += path.substr(1);
  } else {
    out += path;
  }
  return out;
}

std::string rehost(std::string_view reference, std::string_view path) {
  auto where = split(reference);
  if (!where) return std::string(path);
  return location(where->host, path);
}

std::string strip_host(std::string_view element, std::string_view host) {
  std::string needle = "ssh://" + std::string(host);
  std::string out;
  std::size_t pos = 0;
  while (pos < element.size()) {
    std::size_t hit = element.find(needle, pos);
    if (hit == std::string_view::npos) break;
    std::size_t after = hit + needle.size();
    if (after == element.size() || element[after] == '/') {
      out.append(element.substr(pos, hit - pos));
    } else {
      out.append(element.substr(pos, after - pos));
    }
    pos = after;
  }
  out.append(element.substr(std::min(pos, element.size())));
  return out;
}

}  // namespace corvalent::ssh

#include "corvalent/ssh.hpp"

#include <algorithm>

#include "corvalent/text.hpp"

namespace corvalent::ssh {

std::optional<Split> split(std::string_view location) {
  constexpr std::string_view kScheme = "ssh://";
  if (location.size() < kScheme.size() || !location.starts_with(kScheme)) return std::nullopt;
  if (!text::is_valid_utf8(location)) return std::nullopt;
  std::string_view rest = location.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  Split out;
  if (slash == std::string_view::npos) {
    out.host = rest;
    out.path = "/";
  } else {
    out.host = rest.substr(0, slash);
    out.path = rest.substr(slash);
  }
  if (out.host.empty()) return std::nullopt;
  if (out.path.size() >= 2 && out.path.starts_with("/~") &&
      (out.path.size() == 2 || out.path[2] == '/')) {
    out.path.remove_prefix(1);
  }
  return out;
}

std::optional<std::string> parse_target(std::string_view input) {
  std::string_view t = text::trim_unicode(input);
  if (t.starts_with("ssh://")) {
    if (split(t)) return std::string(t);
    return std::nullopt;
  }
  std::size_t colon = t.find(':');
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

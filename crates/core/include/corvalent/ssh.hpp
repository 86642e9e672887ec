#pragma once
// Repository locations: a local absolute path, or "ssh://" + host + the
// host-side path ("/~" right after the host marks the remote home).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvalent {

// A location parsed once, where a command takes it: a local path, or a host
// and the path as that host sees it. File operations and git runs dispatch on
// it without reading the text again; `text` is the location as it was given,
// for replies and messages.
struct Location {
  std::string text;
  std::string host;  // empty for a local location
  std::string path;  // the host-side path; for a local location, the text

  static Location parse(std::string_view text);
  // A path of this machine, never read as a host's.
  static Location here(std::string path);
  bool remote() const { return !host.empty(); }
  // The location whose text is this one's followed by `suffix` ("/.git",
  // "/a/b"), on the same host.
  Location child(std::string_view suffix) const;
  // The location of `name` in this folder: the text without its trailing
  // "/"s, then "/" and the name.
  Location entry(std::string_view name) const;
  // The location whose text is the first `length` bytes of this one's: a
  // folder above it, on the same host.
  Location first(std::size_t length) const;
  // A path this location's host printed, as a location on the same host.
  Location rehost(std::string_view printed) const;
  bool operator==(const Location&) const = default;
};

}  // namespace corvalent

namespace corvalent::ssh {

struct Split {
  std::string_view host;
  std::string_view path;  // as the host sees it: absolute, or beginning "~"
};

// None for a local location.
std::optional<Split> split(std::string_view location);
// A remote location from what the user typed ("host:path" or "ssh://...").
std::optional<std::string> parse_target(std::string_view text);
// The location of a host-side path: "ssh://host/~..." for a path under the
// remote home, else "ssh://host" + path.
std::string location(std::string_view host, std::string_view path);
// A path that the reference's host printed, put back under its "ssh://" host.
std::string rehost(std::string_view reference, std::string_view path);

// Removes "ssh://" + host from `element` where it is followed by "/" or ends
// the element, so local-looking paths reach the remote git.
std::string strip_host(std::string_view element, std::string_view host);

}  // namespace corvalent::ssh

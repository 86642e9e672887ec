#pragma once
// The page compiled into the program: every file of the page folder stored
// Brotli-compressed, with the CSP hashes of its scripts.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvalent::assets {

struct Entry {
  std::string_view path;  // "/index.html", "/assets/…"
  std::span<const unsigned char> packed;
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> inline_scripts;
};

struct Table {
  std::span<const Entry> entries;             // sorted by path
  std::span<const std::string_view> scripts;  // "'sha256-…'" of each script file
  std::span<const PageHashes> pages;          // inline-script hashes per HTML page
};

// The table generated from the page folder at build time.
const Table& embedded();

// The decompressed content of the file at `path`, or nothing.
std::optional<std::string> get(const Table& table, std::string_view path);

struct Served {
  std::string path;  // the asset actually served
  std::string content_type;
  std::string body;
  std::string policy;  // content security policy; empty except for HTML pages
};

// What the page server answers for a request path (query and fragment are
// not part of it): the asset, else path + ".html", path + "/index.html",
// "/index.html". Nothing only when the table lacks "/index.html" too.
std::optional<Served> serve(const Table& table, std::string_view path, std::string_view policy,
                            std::span<const std::string_view> shell_hashes);

// The content type told by the path's extension.
std::string content_type(std::string_view path);

}  // namespace corvalent::assets

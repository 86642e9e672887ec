/*
 * Serves files from a table of Brotli-packed entries, unpacking them on each request. serve tries
 * several paths in turn, and the first entry that is found and unpacks supplies the body and
 * content type. HTML pages also get a content security policy carrying the hashes of their
 * scripts.
 */
#include "corvalent/desktop/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace corvalent::assets {

namespace {

const Entry* find(const Table& table, std::string_view path) {
  // The binary search needs the entries sorted by path in byte order; an entry out of place could
  // be missed.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                             [](const Entry& e, std::string_view p) { return e.path < p; });
  if (it == table.entries.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> unpack(std::span<const unsigned char> packed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  std::size_t avail_in = packed.size();
  const uint8_t* next_in = packed.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All the input is given at once, so a result asking for more input means truncated data; it
  // ends the loop and is refused below like an error.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[16384];
    std::size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the filled part of the buffer is kept: 40000 bytes of output can arrive as 16384, 16384
    // and 7232.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> get(const Table& table, std::string_view path) {
  const Entry* e = find(table, path);
  if (e == nullptr) return std::nullopt;
  return unpack(e->packed);
}

std::string content_type(std::string_view path) {
  std::string low(path);
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  for (const auto& k : kinds) {
    // The name was lowercased, so "LOGO.PNG" matches ".png".
    if (ends_with(low, k.ext)) return std::string(k.type);
  }
  return "application/octet-stream";
}

std::optional<Served> serve(const Table& table, std::string_view path, std::string_view policy,
                            std::span<const std::string_view> shell_hashes) {
  std::string want(path);
  // For "/docs" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html", so an
  // unknown path gets the root page rather than nothing.
  const std::string candidates[] = {want, want + ".html", want + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    const Entry* e = find(table, c);
    if (e == nullptr) continue;
    auto body = unpack(e->packed);
    // An entry that can't be unpacked is passed over like a missing one.
    if (!body) continue;
    Served s{c, content_type(c), std::move(*body), {}};
    if (ends_with(s.content_type, "charset=utf-8") && s.content_type.starts_with("text/html")) {
      std::string hashes;
      auto add = [&](std::string_view h) {
        if (!h.empty()) hashes += " " + std::string(h);
      };
      for (auto h : table.scripts) add(h);
      for (const auto& p : table.pages) {
        // Compares the candidate that was found, not the requested path, so a fallback page gets
        // its own inline hashes.
        if (p.path == c) {
          for (auto h : p.inline_scripts) add(h);
        }
      }
      for (auto h : shell_hashes) add(h);
      // The configured policy, with the script sources spelt out so the hashes
      // have a directive to belong to.
      s.policy = std::string(policy) + "; script-src 'self'" + hashes;
    }
    return s;
  }
  // Reached only when "/index.html" also is missing or can't be unpacked.
  return std::nullopt;
}

}  // namespace corvalent::assets

// The asset table packed at build time from tests/fixtures/page.

#include "corvalent/desktop/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvalent::assets {
namespace {

// Reads a fixture straight from disk, to compare with the packed copy. The path is appended to
// FIXTURE_PAGE as it is, so it needs its leading slash. Binary mode keeps line endings untouched,
// and a file that can't be opened reads as an empty string.
std::string read(const std::string& rel) {
  std::ifstream in(std::string(FIXTURE_PAGE) + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a Content-Security-Policy hash source: the SHA-256 digest in padded standard base64, with
// the single quotes that are part of the syntax.
std::string hash_of(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The length macro counts the closing zero byte, so b64 can be appended as a C string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(Assets, EveryFileComesBackByteForByte) {
  const Table& t = embedded();
  ASSERT_EQ(t.entries.size(), 5u);
  for (const char* path : {"/index.html", "/assets/app.js", "/assets/app.css", "/assets/font.woff2",
                           "/docs/index.html"}) {
    auto got = get(t, path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, read(path)) << path;
  }
  EXPECT_FALSE(get(t, "/assets/missing.js"));
  // A folder is not an entry: get() matches whole paths, and the fallbacks tested below belong to
  // serve().
  EXPECT_FALSE(get(t, "/assets"));
  EXPECT_FALSE(get(t, "index.html"));  // paths begin with "/"
}

TEST(Assets, RequestsFallBackToPagesAndTheEntryPage) {
  const Table& t = embedded();
  struct Case {
    const char* request;
    const char* served;
  };
  // A folder's path leads to the index page inside it, and a path that matches nothing leads to
  // the entry page, so it still gets an answer.
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/docs", "/docs/index.html"},
      {"/no/such/thing", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
  };
  for (const auto& c : cases) {
    auto s = serve(t, c.request, "default-src 'self'", {});
    ASSERT_TRUE(s) << c.request;
    // The path in the answer is that of the file served, not the one requested.
    EXPECT_EQ(s->path, c.served) << c.request;
    EXPECT_EQ(s->body, read(c.served)) << c.request;
  }
}

TEST(Assets, TypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the path is looked at, so these files needn't exist. Case in the extension doesn't
  // matter, and a name without one is served as plain bytes.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/a-B1.js", "text/javascript; charset=utf-8"},
      {"/assets/a.CSS", "text/css; charset=utf-8"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/blob", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

TEST(Assets, HtmlCarriesThePolicyWithEveryScriptHash) {
  // sodium_init returns 0 the first time and 1 when the library is already set up; only a negative
  // value is a failure.
  ASSERT_EQ(sodium_init() >= 0, true);
  const Table& t = embedded();
  const std::string script_hash = hash_of(read("/assets/app.js"));
  // Must equal the inline script of the fixture's index.html byte for byte, since one changed
  // space gives another hash.
  const std::string inline_hash = hash_of("window.x = 1;");
  // The table lists only the script file's hash. The inline script's hash appears only in the
  // policy of the page that holds it.
  ASSERT_EQ(t.scripts.size(), 1u);
  EXPECT_EQ(t.scripts[0], script_hash);
  // Eight characters for the opening quote and "sha256-", 44 for 32 bytes in base64, and one for
  // the closing quote.
  EXPECT_EQ(t.scripts[0].size(), 8u + 44u + 1u);

  const std::string_view shell_hashes[] = {"'sha256-shell'"};
  // The order is fixed by the comparison below: the policy passed in, then 'self', the table's
  // hashes, the page's own inline hashes, and last those the caller adds.
  auto page = serve(t, "/", "default-src 'self'", shell_hashes);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->policy, "default-src 'self'; script-src 'self' " + script_hash + " " +
                              inline_hash + " 'sha256-shell'");
  // Another page has no inline scripts of its own.
  auto docs = serve(t, "/docs/index.html", "default-src 'self'", {});
  EXPECT_EQ(docs->policy, "default-src 'self'; script-src 'self' " + script_hash);
  // Only HTML carries a policy.
  EXPECT_EQ(serve(t, "/assets/app.js", "default-src 'self'", {})->policy, "");
}

}  // namespace
}  // namespace corvalent::assets

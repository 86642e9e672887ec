// ctest-label: unit
#include "corvalent/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_server.hpp"

namespace corvalent::testing {
namespace {

using ::testing::HasSubstr;

// Drives the HTTP client against a local TLS server whose certificate comes from a test authority.
// The fixture serves a folder holding one small file, and trusting() makes clients that accept
// that authority. Each call gives either a response, whatever its status, or an error text. The
// tests read the server's request log to tell a request that was refused locally from one that was
// sent.
class HttpClient : public ::testing::Test {
 protected:
  HttpClient() {
    write_file(root_.path() / "hello.txt", "hello");
    server_.emplace(root_.path());
  }
  // Each call builds a new client, so no connection or setting carries over from one request to
  // the next unless a test keeps the client.
  http::Client trusting(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return http::Client({.ca_file = TestPki::get().ca_file.string(), .timeout = timeout});
  }
  TempDir root_;
  std::optional<TestServer> server_;
};

TEST_F(HttpClient, GetsWithTheTestAuthorityAndSendsTheUserAgent) {
  auto res = trusting().get(server_->url("/hello.txt"));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["userAgent"], "Corvalent/1.0.1");

  // A 404 is an answer and not a failure, so callers must look at status themselves.
  auto missing = trusting().get(server_->url("/nothing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpClient, DefaultOptionsRefuseACertificateTheSystemDoesNotTrust) {
  http::Client plain;
  auto res = plain.get(server_->url("/hello.txt"));
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error(), HasSubstr("certificate"));
  // The shared client is built the same way.
  EXPECT_FALSE(http::http_client().get(server_->url("/hello.txt")));
  // The shared client is one object, and repeated calls return a reference to it.
  EXPECT_EQ(&http::http_client(), &http::http_client());
}

TEST_F(HttpClient, RefusesPlainHttpForRequestsAndRedirects) {
  // Serves the same folder, so the file does exist there and the scheme is the only reason to
  // refuse.
  TestServer insecure(root_.path(), TestServer::Scheme::Http);
  auto direct = trusting().get(insecure.url("/hello.txt"));
  ASSERT_FALSE(direct);
  EXPECT_THAT(direct.error(), HasSubstr("http"));
  EXPECT_TRUE(insecure.requests().empty());

  // The first hop is allowed and only its target is plain HTTP, so the rule has to hold for each
  // hop. The empty log shows that nothing was sent to the second server.
  auto redirected = trusting().get(server_->url("/redirect/" + insecure.url("/hello.txt")));
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(insecure.requests().empty());

  // The counterpart: a redirect to HTTPS is followed, so the refusal above is about the scheme and
  // not about redirects.
  auto https_redirect = trusting().get(server_->url("/redirect/" + server_->url("/hello.txt")));
  ASSERT_TRUE(https_redirect) << https_redirect.error();
  EXPECT_EQ(https_redirect->body, "hello");
}

TEST_F(HttpClient, PostsJsonWithItsContentType) {
  auto res = trusting().post_json(server_->url("/e/"), R"({"a":1})");
  ASSERT_TRUE(res) << res.error();
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["contentType"], "application/json");
  EXPECT_EQ(reqs[0]["body"], R"({"a":1})");
}

TEST_F(HttpClient, FailsOnAClosedPortATimeOutAndAnOversizedBody) {
  auto closed = trusting().get("https://127.0.0.1:" + std::to_string(closed_port()) + "/hello.txt");
  EXPECT_FALSE(closed);

  // The server holds /hang/ for two minutes and then closes without an
  // answer: "timed out" means the client gave up at its own limit.
  auto hung = trusting(std::chrono::milliseconds(500)).get(server_->url("/hang/x"));
  ASSERT_FALSE(hung);
  EXPECT_THAT(hung.error(), HasSubstr("timed out"));

  // The body "hello" has five bytes, over the limit of 3. The result is an error, not a body cut
  // to three bytes.
  auto big = trusting().get(server_->url("/hello.txt"), 3);
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error(), HasSubstr("larger than 3 bytes"));
}

}  // namespace
}  // namespace corvalent::testing

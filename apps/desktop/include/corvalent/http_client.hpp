#pragma once
// The program's HTTP client: HTTPS only (redirects too), certificates checked
// against the system trust store, one user agent and a time limit per request.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvalent::http {

inline constexpr std::string_view kUserAgent = "Corvalent/1.0.1";

struct ClientOptions {
  // PEM file of the certificates to trust instead of the system trust store.
  std::string ca_file;
  // Total time limit of one request, redirects and body included.
  std::chrono::milliseconds timeout{20'000};
};

struct Response {
  long status = 0;
  std::string body;
};

// Thread-safe: every request uses a handle of its own.
class Client {
 public:
  explicit Client(ClientOptions opts = {});

  // A failure is the transfer's own description (no connection, certificate,
  // time-out, a body larger than max_bytes); any HTTP status is a Response.
  std::expected<Response, std::string> get(const std::string& url,
                                           std::size_t max_bytes = kDefaultMaxBytes) const;
  std::expected<Response, std::string> post_json(const std::string& url,
                                                 std::string_view body) const;

  const ClientOptions& options() const { return opts_; }

  static constexpr std::size_t kDefaultMaxBytes = 8u << 20;

 private:
  std::expected<Response, std::string> perform(const std::string& url, const std::string_view* body,
                                               std::size_t max_bytes) const;
  ClientOptions opts_;
};

// Initialises OpenSSL without its exit-time cleanup, then curl; once per
// process, and before anything else uses either (curl's own initialisation
// would set OpenSSL up with the cleanup). Every Client calls it.
void global_init();

// The process's shared client with the default options, built on first use
// and kept until the process ends.
const Client& http_client();

}  // namespace corvalent::http

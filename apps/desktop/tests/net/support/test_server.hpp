#pragma once
// A real HTTP(S) server on 127.0.0.1 (Python's http.server) serving the files
// of a folder, with a test certificate authority made by openssl, and a
// record of every request it received.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "corvalent/process.hpp"
#include "test_repo.hpp"

namespace corvalent::testing {

// A CA and a server certificate for 127.0.0.1 signed by it, made once per
// test program.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  static const TestPki& get();
};

// Serves `root`. Paths with special meaning:
//   /hang/...          never answers
//   /redirect/<url>    302 to the percent-decoded url
// Every other GET serves the file under root (404 when missing); a POST
// answers 200. Each request is recorded as {method, path, userAgent,
// contentType, body}.
class TestServer {
 public:
  enum class Scheme { Https, Http };
  explicit TestServer(std::filesystem::path root, Scheme scheme = Scheme::Https);
  ~TestServer();

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http).
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }

  std::vector<nlohmann::json> requests() const;
  // Waits until at least n requests arrived (fails the test past the bound).
  std::vector<nlohmann::json> wait_for_requests(std::size_t n) const;

 private:
  Scheme scheme_;
  TempDir work_;
  std::filesystem::path log_;
  std::optional<process::Child> child_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace corvalent::testing

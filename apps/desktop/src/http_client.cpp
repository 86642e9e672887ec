/*
 * Makes blocking HTTPS requests with libcurl and gives back either the answer or a text saying
 * what went wrong. `get` and `post_json` both go through `perform`, which sets up a new easy
 * handle for each request and gathers the body through `write_body` into a `Sink` on its own
 * stack. An HTTP error status still counts as an answer, so callers must look at `status`
 * themselves.
 */
#include "corvalent/http_client.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <memory>
#include <mutex>

#include "corvalent/build_settings.hpp"

namespace corvalent::http {

// The user agent is the product name and the application's version.
static_assert(kUserAgent.starts_with(build::kProductName) && kUserAgent.ends_with(build::kVersion));

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Usage events are sent by detached threads that may still be in a TLS
    // handshake when the program exits; OpenSSL's exit handler would free
    // its state under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Must follow the OpenSSL call: OpenSSL settles whether to register its exit handler when it
    // is first initialised, which curl may do here.
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

namespace {

// Borrows the response's body string; `too_large` tells a transfer stopped for its size from other
// write errors.
struct Sink {
  std::string* out;
  std::size_t max;
  bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // The limit itself is allowed and a chunk is never cut: with max 10 and 8 bytes held, 2 more
  // fit, while 3 are refused whole.
  if (sink->out->size() + n > sink->max) {
    sink->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  sink->out->append(data, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {
  global_init();
}

std::expected<Response, std::string> Client::get(const std::string& url,
                                                 std::size_t max_bytes) const {
  return perform(url, nullptr, max_bytes);
}

std::expected<Response, std::string> Client::post_json(const std::string& url,
                                                       std::string_view body) const {
  return perform(url, &body, kDefaultMaxBytes);
}

std::expected<Response, std::string> Client::perform(const std::string& url,
                                                     const std::string_view* body,
                                                     std::size_t max_bytes) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected("the HTTP client couldn't be started");
  CURL* c = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Response res;
  Sink sink{&res.body, max_bytes};
  std::string agent(kUserAgent);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for timeouts, which would be unsafe with requests on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Holds redirects to HTTPS too, so an answer can't send the request on over plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opts_.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  if (body) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // curl keeps this pointer without copying, so the body must outlive the transfer; the size is
    // given because a string_view need not end in a NUL.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Checked first, as curl itself would only report a failed write.
    if (sink.too_large) {
      return std::unexpected("the answer from " + url + " is larger than " +
                             std::to_string(max_bytes) + " bytes");
    }
    // curl may leave the buffer empty, hence the general text for the code.
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return std::unexpected(detail);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  return res;
}

const Client& http_client() {
  // Never destroyed: background sends may still use it while the process ends.
  static const Client* shared = new Client();
  return *shared;
}

}  // namespace corvalent::http

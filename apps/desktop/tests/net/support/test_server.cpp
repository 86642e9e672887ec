/*
 * Runs a Python HTTP or HTTPS server as a child process and lets tests read back what it was
 * asked. The constructor writes the script and an empty log into a temporary folder, starts the
 * child and waits for the port it prints, so the origin is known once construction ends. Child and
 * test share the log file: the handler appends a JSON line per GET or POST, and requests() parses
 * the whole file again on each call. For HTTPS the certificate comes from TestPki, which makes it
 * on first use.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "corvalent/testing.hpp"

namespace corvalent::testing {

namespace fs = std::filesystem;

namespace {

// The arguments are the root, the log and the certificate and key, and an empty certificate
// selects plain HTTP. A request is logged before it is answered, so a client that has its reply
// can already find the entry. The lock keeps the lines of parallel handler threads apart.
// Content-Length is sent even for empty bodies because an HTTP/1.1 connection stays open and the
// client must know where an answer ends.
constexpr const char* kServerScript = R"PY(
import http.server, json, os, ssl, sys, threading, time, urllib.parse

root, log_path, cert, key = sys.argv[1:5]
lock = threading.Lock()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path,
                 "userAgent": self.headers.get("User-Agent"),
                 "contentType": self.headers.get("Content-Type"), "body": body}
        with lock, open(log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self, status, data, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record(None)
        path = self.path.split("?")[0]
        if path.startswith("/hang/"):
            time.sleep(120)
            return
        if path.startswith("/redirect/"):
            target = urllib.parse.unquote(path[len("/redirect/"):])
            self.answer(302, b"", [("Location", target)])
            return
        file = os.path.join(root, path.lstrip("/"))
        if ".." in path.split("/") or not os.path.isfile(file):
            self.answer(404, b"not found")
            return
        with open(file, "rb") as f:
            self.answer(200, f.read())

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        self.record(self.rfile.read(n).decode("utf-8"))
        self.answer(200, b"{}")

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

const TestPki& TestPki::get() {
  // The static initializer runs once, even with several threads calling. The static TempDir keeps
  // the files until the program exits.
  static const TestPki* pki = [] {
    static TempDir dir;
    const fs::path d = dir.path();
    sh(d, {"openssl",
           "req",
           "-x509",
           "-newkey",
           "ec",
           "-pkeyopt",
           "ec_paramgen_curve:P-256",
           "-nodes",
           "-keyout",
           "ca.key",
           "-out",
           "ca.pem",
           "-days",
           "2",
           "-subj",
           "/CN=Corvalent Test CA",
           "-addext",
           "basicConstraints=critical,CA:TRUE",
           "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
    sh(d, {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    // Clients compare the address they connect to with the subjectAltName, so the certificate
    // needs the IP entry as well as its common name.
    write_file(d / "ext.cnf",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    sh(d, {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
           "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"});
    return new TestPki{d / "ca.pem", d / "server.pem", d / "server.key"};
  }();
  return *pki;
}

TestServer::TestServer(fs::path root, Scheme scheme) : scheme_(scheme) {
  process::ignore_sigpipe();
  write_file(work_.path() / "server.py", kServerScript);
  log_ = work_.path() / "requests.jsonl";
  // The log must exist before the first request, because requests() may read it while it is still
  // empty.
  write_file(log_, "");
  std::string cert, key;
  if (scheme == Scheme::Https) {
    cert = TestPki::get().cert_file.string();
    key = TestPki::get().key_file.string();
  }
  auto child = process::Child::spawn(
      {.program = "python3",
       .args = {(work_.path() / "server.py").string(), root.string(), log_.string(), cert, key},
       .out = process::Stdio::Pipe,
       .err = process::Stdio::Inherit});
  if (!child) throw std::runtime_error("python3 couldn't be started");
  child_.emplace(std::move(*child));
  // Blocks until the child prints its port, which it does after binding. If the child dies first,
  // the read ends with an empty line and the port stays 0, which is reported as a failed start.
  std::string line;
  char c;
  while (::read(child_->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  port_ = line.empty() ? 0 : std::stoi(line);
  if (port_ == 0) throw std::runtime_error("the test server didn't start");
}

TestServer::~TestServer() = default;  // the child is killed and reaped

std::string TestServer::origin() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_);
}

std::vector<nlohmann::json> TestServer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(log_));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::vector<nlohmann::json> TestServer::wait_for_requests(std::size_t n) const {
  std::vector<nlohmann::json> got;
  // EXPECT rather than ASSERT: after a timeout the test is marked as failed but still receives the
  // requests that did arrive.
  EXPECT_TRUE(wait_until(
      std::to_string(n) + " request(s)",
      [&] {
        got = requests();
        return got.size() >= n;
      },
      [&] {
        std::string out = std::to_string(got.size()) + " request(s):";
        for (const auto& r : got) out += " " + r.dump();
        return out;
      }));
  return got;
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname then reads back which one it chose.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening, and now released
  return ntohs(addr.sin_port);
}

}  // namespace corvalent::testing

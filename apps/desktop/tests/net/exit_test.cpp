// ctest-label: unit
// The program ends while a usage event is still being sent: the sending
// thread is in the middle of a TLS handshake and OpenSSL must not have been
// torn down under it by an exit handler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "corvalent/http_client.hpp"

namespace corvalent {
namespace {

// Registered before the program's initialisation, so it runs after every exit
// handler that initialisation added: OpenSSL must still be usable then.
void check_openssl_still_up() {
  if (OPENSSL_init_crypto(0, nullptr) == 0) ::_exit(3);
}

// A loopback listener that accepts and never answers: a client stays in its
// handshake.
int silent_listener(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

[[noreturn]] void exit_while_sending() {
  std::atexit(check_openssl_still_up);
  http::global_init();  // what the program does first
  int port = 0;
  int listener = silent_listener(&port);
  if (listener < 0) ::_exit(4);
  std::thread([port] {
    (void)http::http_client().post_json("https://127.0.0.1:" + std::to_string(port) + "/e",
                                        R"({"event":"app_opened"})");
  }).detach();
  // The request has reached the listener: the handshake is under way.
  int conn = ::accept(listener, nullptr, nullptr);
  if (conn < 0) ::_exit(5);
  char hello[1];
  if (::recv(conn, hello, 1, MSG_PEEK) != 1) ::_exit(6);
  std::exit(0);
}

TEST(ProgramExit, AnEventStillBeingSentDoesNotCrashTheExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_while_sending(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvalent

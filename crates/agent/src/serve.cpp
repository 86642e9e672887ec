#include "agent/serve.hpp"

#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

#include "agent/reply.hpp"
#include "agent/sys.hpp"
#include "vand_wire/wire.hpp"

namespace agent {

int serve(int in_fd, int out_fd) {
  auto out = std::make_shared<Out>();
  out->fd = out_fd;
  auto watches = std::make_shared<Watches>();
  {
    // This loop is the only reader of the input.
    vand_wire::Reader input(in_fd);
    for (;;) {
      auto frame = vand_wire::read_frame(input);
      // A clean end and every reading failure end serving alike, silently.
      if (!frame || !*frame) break;
      const std::uint64_t id = (*frame)->header.id;
      try {
        std::thread(worker, std::move((*frame)->header), std::move((*frame)->body), out, watches)
            .detach();
      } catch (const std::system_error& e) {
        // No thread for this request: it still gets its one reply.
        vand_wire::Header err;
        err.id = id;
        err.error = os_error(e.code().value());
        send(*out, err, {});
      }
    }
  }
  std::lock_guard lock(watches->mu);
  for (auto& [path, flag] : watches->alive) flag->store(false);
  return 0;
}

int main(int argc, char** argv) {
  std::string_view first = argc > 1 && argv[1] ? argv[1] : "";
  if (argc > 1 && first == "serve") return serve(0, 1);
  if (argc > 1 && (first == "--version" || first == "-V")) {
    std::fputs("vand-agent " VAND_AGENT_VERSION "\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  std::fputs("usage: vand-agent serve | --version\n", stderr);
  return 2;
}

}  // namespace agent

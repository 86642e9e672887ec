#pragma once
// The request dispatcher: one call per request, from its worker thread.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "agent/serve.hpp"
#include "vand_wire/wire.hpp"

namespace agent {

struct Reply {
  vand_wire::Header header;
  std::string body;
};

// A reply, or the error text for an error reply.
std::expected<Reply, std::string> handle(const vand_wire::Header& req, std::string body,
                                         const std::shared_ptr<Out>& out,
                                         const std::shared_ptr<Watches>& watches);

// Entry names of a folder, without "." and "..", sorted by bytes.
std::expected<std::vector<std::string>, std::string> read_dir_names(const std::string& path);

}  // namespace agent

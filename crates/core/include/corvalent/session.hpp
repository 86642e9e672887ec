#pragma once
// SSH sessions to the agents on remote hosts: one per host, requests matched
// to replies by id.

#include <memory>
#include <string>
#include <string_view>

#include "corvalent/error.hpp"
#include "vand_wire/records.hpp"
#include "vand_wire/wire.hpp"

namespace corvalent::ssh {

struct Reply {
  vand_wire::Header header;
  std::string body;
};

class Session {
 public:
  virtual ~Session() = default;
  // Sends one request and blocks until its reply (no time-out). Failures are
  // Error::Remote; a reply carrying an error text is Error::Io (other).
  virtual Result<Reply> request(std::string_view method, vand_wire::Json data,
                                std::string_view body) = 0;
  virtual const vand_wire::Hello& hello() const = 0;
  virtual const std::string& host() const = 0;
};

// The live session of a host, started on first use.
Result<std::shared_ptr<Session>> session(std::string_view host);

}  // namespace corvalent::ssh

#pragma once
// Worker threads, replies and the one way frames leave the agent.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/serve.hpp"
#include "vand_wire/records.hpp"
#include "vand_wire/wire.hpp"

namespace agent {

// Writes one frame under the output lock. Failures lose the frame silently.
void send(Out& out, const vand_wire::Header& h, std::string_view body);
// As `send`, but false (and nothing written) when the frame could not be
// encoded or is over the frame limit, so the caller can answer otherwise.
bool try_send(Out& out, const vand_wire::Header& h, std::string_view body);

// Header of a successful reply carrying `value` as data.
vand_wire::Header reply(std::uint64_t id, const std::vector<std::string>& names);
vand_wire::Header reply(std::uint64_t id, const vand_wire::PathParams& p);
vand_wire::Header reply(std::uint64_t id, const vand_wire::Exit& e);
vand_wire::Header reply(std::uint64_t id, vand_wire::Json value);

// Decodes the data of a path method; the error is "bad params: {}".
std::expected<vand_wire::PathParams, std::string> path_params(const vand_wire::Json& data);

// Thread body: handles one request and writes exactly one reply.
void worker(vand_wire::Header req, std::string body, std::shared_ptr<Out> out,
            std::shared_ptr<Watches> watches);

}  // namespace agent

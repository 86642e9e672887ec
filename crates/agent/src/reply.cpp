/*
 * Builds length-prefixed frames and carries one request from its handler to its answer. worker
 * runs on a thread of its own, calls handle, stamps the request's id on the result and passes it
 * to try_send, which encodes the header, lays out one buffer and writes it under the lock in Out.
 * Exceptions derived from std::exception, error results and replies that can't be framed end as an
 * error header with the same id.
 */
#include "agent/reply.hpp"

#include <cstring>
#include <exception>

#include "agent/handle.hpp"
#include "corvalent/process.hpp"

namespace agent {

namespace {

void put_be32(std::string& buf, std::size_t at, std::uint32_t v) {
  buf[at] = static_cast<char>(v >> 24);
  buf[at + 1] = static_cast<char>(v >> 16);
  buf[at + 2] = static_cast<char>(v >> 8);
  buf[at + 3] = static_cast<char>(v);
}

}  // namespace

// False means nothing was written, so the caller may still send another frame under the same id.
// True means only that the write was tried.
bool try_send(Out& out, const vand_wire::Header& h, std::string_view body) {
  std::string head;
  try {
    head = vand_wire::encode_header(h);
  } catch (const std::exception&) {
    return false;
  }
  // The peer refuses longer lengths, and a 32-bit field could not hold them.
  if (head.size() > vand_wire::kMaxLen || body.size() > vand_wire::kMaxLen) return false;
  std::string frame;
  try {
    frame.resize(head.size() + body.size() + 8);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // With a 10-byte header and a 3-byte body the frame has 21 bytes: header length at 0, header at
  // 4, body length at 14, body at 18.
  put_be32(frame, 0, static_cast<std::uint32_t>(head.size()));
  std::memcpy(frame.data() + 4, head.data(), head.size());
  put_be32(frame, 4 + head.size(), static_cast<std::uint32_t>(body.size()));
  if (!body.empty()) std::memcpy(frame.data() + 8 + head.size(), body.data(), body.size());
  // Workers and watchers share this descriptor, so the lock covers the whole write and their
  // frames can't mix.
  std::lock_guard lock(out.mu);
  // A failed write (the desktop has gone) loses the frame; nothing else to do.
  (void)corvalent::process::write_all(out.fd, frame.data(), frame.size());
  return true;
}

void send(Out& out, const vand_wire::Header& h, std::string_view body) {
  (void)try_send(out, h, body);
}

vand_wire::Header reply(std::uint64_t id, vand_wire::Json value) {
  vand_wire::Header h;
  h.id = id;
  h.data = std::move(value);
  return h;
}

vand_wire::Header reply(std::uint64_t id, const std::vector<std::string>& names) {
  vand_wire::Json arr = vand_wire::Json::array();
  for (const auto& n : names) arr.push_back(n);
  return reply(id, std::move(arr));
}

vand_wire::Header reply(std::uint64_t id, const vand_wire::PathParams& p) {
  return reply(id, vand_wire::to_json(p));
}

vand_wire::Header reply(std::uint64_t id, const vand_wire::Exit& e) {
  return reply(id, vand_wire::to_json(e));
}

std::expected<vand_wire::PathParams, std::string> path_params(const vand_wire::Json& data) {
  auto p = vand_wire::from_json<vand_wire::PathParams>(data);
  if (!p) return std::unexpected("bad params: " + p.error());
  return *p;
}

void worker(vand_wire::Header req, std::string body, std::shared_ptr<Out> out,
            std::shared_ptr<Watches> watches) {
  const std::uint64_t id = req.id;
  std::expected<Reply, std::string> result = std::unexpected(std::string());
  try {
    result = handle(req, std::move(body), out, watches);
  } catch (const std::bad_alloc&) {
    result = std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (result) {
    // The handler need not set the id: whatever it left there is replaced.
    result->header.id = id;
    if (try_send(*out, result->header, result->body)) return;
    // Over the frame limit (or not encodable): still exactly one reply.
    result = std::unexpected("reply does not fit in a frame (body of " +
                             std::to_string(result->body.size()) + " bytes)");
  }
  vand_wire::Header err;
  err.id = id;
  err.error = std::move(result.error());
  send(*out, err, {});
}

}  // namespace agent

#pragma once
// A record taken through the wire form, as the tests of records use it.

#include <gtest/gtest.h>

#include "vand_wire/records.hpp"
#include "vand_wire/wire.hpp"

namespace vand_wire::testing {

// Encoded into a header, read back strictly, decoded.
template <class T>
T through_wire(const T& value) {
  Header h;
  h.id = 1;
  h.data = to_json(value);
  auto back = parse_header(encode_header(h));
  EXPECT_TRUE(back) << back.error().message();
  auto decoded = from_json<T>(back->data);
  EXPECT_TRUE(decoded) << decoded.error();
  return decoded.value_or(T{});
}

}  // namespace vand_wire::testing

#include "corvalent/io_error.hpp"

#include <cstring>

namespace corvalent::io {

std::string os_error(int err) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, maybe not into buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string Error::message() const {
  return kind == Kind::Os ? os_error(os_code) : text;
}

}  // namespace corvalent::io

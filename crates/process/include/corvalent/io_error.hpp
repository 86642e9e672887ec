#pragma once
// The one input/output error of the process runner, the wire library and the
// agent: a system error number, or a kind with its own text.

#include <string>
#include <utility>

namespace corvalent::io {

struct Error {
  enum class Kind { Os, Other, InvalidData, UnexpectedEof, WriteZero, InvalidInput };
  Kind kind = Kind::Other;
  int os_code = 0;   // errno for Kind::Os
  std::string text;  // own text of every other kind

  static Error from_errno(int err) { return Error{Kind::Os, err, {}}; }
  static Error with_text(Kind kind, std::string text) { return Error{kind, 0, std::move(text)}; }
  static Error other(std::string text) { return with_text(Kind::Other, std::move(text)); }
  static Error invalid_input(std::string text) {
    return with_text(Kind::InvalidInput, std::move(text));
  }
  // "No such file or directory (os error 2)" for Os, else the text.
  std::string message() const;
  bool operator==(const Error&) const = default;
};

// The text of a system error number: "{description} (os error {n})".
std::string os_error(int err);

}  // namespace corvalent::io

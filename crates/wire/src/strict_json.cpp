/*
 * Turns JSON text into a value tree while refusing two things a plain parse would let through:
 * repeated keys picked out by the caller's predicate, and nesting deeper than kMaxJsonDepth. The
 * nlohmann SAX parser drives the builder event by event: scalars go straight to put, containers go
 * through open and close, and a callback that returns false stops the parse. The reason then sits
 * in refusal, which read_strict_json hands back as the error.
 */
#include "vand_wire/strict_json.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace vand_wire {

namespace {

// Builds the value while the text is parsed. Each open array or object is a
// frame of its own, put into its parent when it closes.
template <class J>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  J result;
  JsonRefusal refusal;

  StrictBuilder(std::size_t input_len, RefusesRepeat refuses)
      : input_len_(input_len), refuses_(refuses) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t& v) { return put(J::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& f = stack_.back();
    // The depth passed is the number of open containers, so keys of the outermost object are seen
    // at depth 1. The earlier value is already stored by now, because put runs before the next key
    // arrives.
    if (refuses_(stack_.size(), k) && f.value.contains(k)) {
      refusal = {JsonRefusal::Why::Repeated, fmt::format("duplicate field `{}`", k)};
      return false;
    }
    f.key = std::move(k);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
    // The lexer counts the end of input as one more character read.
    auto why = position > input_len_ ? JsonRefusal::Why::EndedEarly : JsonRefusal::Why::Syntax;
    std::string what = ex.what();
    // Drops the library's bracketed id, so the text starts at the words that follow "] ".
    if (what.starts_with("[json.exception.")) {
      auto end = what.find("] ");
      if (end != std::string::npos) what.erase(0, end + 2);
    }
    refusal = {why, std::move(what)};
    return false;
  }

 private:
  struct Frame {
    J value;
    // Name waiting for the next value put into this object; unused when the frame is an array.
    string_t key;
  };

  bool put(J v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (Frame& f = stack_.back(); f.value.is_object()) {
      // Assignment overwrites, so a repeat the predicate lets pass keeps its last value.
      f.value[f.key] = std::move(v);
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }
  bool open(J v) {
    // Checked before the push: kMaxJsonDepth containers may be open at once, and the next one is
    // refused. Scalars do not count.
    if (stack_.size() >= kMaxJsonDepth) {
      refusal = {JsonRefusal::Why::TooDeep, "recursion limit exceeded"};
      return false;
    }
    stack_.push_back(Frame{std::move(v), {}});
    return true;
  }
  bool close() {
    // The value has to leave the frame before the pop, and the pop has to come before put, which
    // then sees the parent on top or, with no parent left, stores the root.
    J v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }

  std::size_t input_len_;
  RefusesRepeat refuses_;
  std::vector<Frame> stack_;
};

}  // namespace

template <class J>
std::expected<J, JsonRefusal> read_strict_json(std::string_view text, RefusesRepeat refuses) {
  StrictBuilder<J> builder(text.size(), refuses);
  try {
    // The final true demands that nothing but whitespace follows the value.
    if (!J::sax_parse(text.begin(), text.end(), &builder, J::input_format_t::json, true)) {
      return std::unexpected(std::move(builder.refusal));
    }
  } catch (const std::exception& e) {
    return std::unexpected(JsonRefusal{JsonRefusal::Why::Syntax, e.what()});
  }
  return std::move(builder.result);
}

// The template's body lives in this source, so other sources can link only against the types
// instantiated here.
template std::expected<nlohmann::json, JsonRefusal> read_strict_json(std::string_view,
                                                                     RefusesRepeat);
template std::expected<nlohmann::ordered_json, JsonRefusal> read_strict_json(std::string_view,
                                                                             RefusesRepeat);

}  // namespace vand_wire

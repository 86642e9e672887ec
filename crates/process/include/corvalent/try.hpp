#pragma once
// Propagation of std::expected errors.

#include <expected>
#include <utility>

// Evaluates `expr`, a std::expected. On an error, returns that error from the
// enclosing function (converted to its error type); otherwise yields the value
// (nothing for expected<void>). The operand is moved from.
#define TRY(expr)                                                             \
  __extension__({                                                             \
    auto&& try_result_ = (expr);                                              \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })

/*
 * Maps enum values to fixed text through one table per enum, with the argument's type choosing the
 * overload of name. A new enumerator needs a row in its table to get a text of its own.
 */
#include "corvalent/types.hpp"

#include "corvalent/enum_text.hpp"

namespace corvalent::types {

constexpr EnumText<RefKind> kRefKindTexts[] = {{RefKind::Head, "head"},
                                               {RefKind::Local, "local"},
                                               {RefKind::Remote, "remote"},
                                               {RefKind::Tag, "tag"}};

std::string_view name(RefKind kind) {
  return text_of(kRefKindTexts, kind, "local");
}

constexpr EnumText<SegKind> kSegKindTexts[] = {{SegKind::Through, "through"},
                                               {SegKind::Top, "top"},
                                               {SegKind::Bottom, "bottom"},
                                               {SegKind::JumpDown, "jumpDown"},
                                               {SegKind::JumpUp, "jumpUp"}};

// Shares text_of with the overload above, but with "through" as the third argument.
std::string_view name(SegKind kind) {
  return text_of(kSegKindTexts, kind, "through");
}

}  // namespace corvalent::types

#include "corvalent/types.hpp"

namespace corvalent::types {

std::string_view name(RefKind kind) {
  switch (kind) {
    case RefKind::Head:
      return "head";
    case RefKind::Local:
      return "local";
    case RefKind::Remote:
      return "remote";
    case RefKind::Tag:
      return "tag";
  }
  return "local";
}

std::string_view name(SegKind kind) {
  switch (kind) {
    case SegKind::Through:
      return "through";
    case SegKind::Top:
      return "top";
    case SegKind::Bottom:
      return "bottom";
    case SegKind::JumpDown:
      return "jumpDown";
    case SegKind::JumpUp:
      return "jumpUp";
  }
  return "through";
}

}  // namespace corvalent::types

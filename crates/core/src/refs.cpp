/*
 * Asks git for the repository's refs as text, and separately parses such text into one record per
 * well-formed line.
 */
#include "corvalent/refs.hpp"

#include "corvalent/git.hpp"
#include "corvalent/text.hpp"

namespace corvalent::refs {

Result<Listing> read(const repo::Repo& repo) {
  // for-each-ref prints %00 as a NUL byte, the separator parse splits on.
  return Listing{TRY(git::run(repo.at, {"for-each-ref", git::format_arg(kFormat, "%00")}))};
}

std::string_view Ref::upstream_short() const {
  std::string_view up = field[kUpstream];
  // "refs/" also matches the other two, so it must stay last: refs/remotes/origin/main gives
  // origin/main.
  for (std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/"}) {
    if (up.starts_with(prefix)) return up.substr(prefix.size());
  }
  return up;
}

std::vector<Ref> parse(std::string_view text) {
  std::vector<Ref> out;
  for (std::string_view line : text::lines(text)) {
    auto f = text::split(line, '\0');
    // A line with missing or extra fields is skipped; the rest still parse.
    if (f.size() != kFields) continue;
    Ref ref;
    ref.listed = f[kListed];
    auto space = ref.listed.find(' ');
    if (space == std::string_view::npos) continue;
    ref.object = ref.listed.substr(0, space);
    ref.name = ref.listed.substr(space + 1);
    for (std::size_t i = 0; i < kFields; ++i) ref.field[i] = f[i];
    out.push_back(ref);
  }
  return out;
}

}  // namespace corvalent::refs

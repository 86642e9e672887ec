#include "corvalent/refs.hpp"

#include "corvalent/git.hpp"
#include "corvalent/text.hpp"

namespace corvalent::refs {

Result<Listing> read(const repo::Repo& repo, const std::function<void()>& refs_read) {
  Listing listing;
  bool told = false;
  auto tell = [&] {
    if (told) return;
    told = true;
    if (refs_read) refs_read();
  };
  // Sorted in reverse, git must hold every ref before it writes the first:
  // its first output tells they are all read, whatever git's version.
  auto done =
      git::stream(repo.at, {"for-each-ref", "--sort=-refname", git::format_arg(kFormat, "%00")},
                  [&](std::string_view chunk) {
                    listing.text.append(chunk);
                    tell();
                  });
  tell();
  if (!done) return std::unexpected(done.error());
  return listing;
}

std::vector<Ref> parse(std::string_view text) {
  std::vector<Ref> out;
  auto lines = text::lines(text);
  // The listing comes in reverse name order (see read).
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    auto f = text::split(line, '\0');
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

#pragma once
// Window geometry across launches: ".window-state.json" in the data folder,
// one record per window label.

#include <map>
#include <string>
#include <string_view>

namespace corvalent::window_state {

struct Geometry {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const Geometry&) const = default;
};

class File {
 public:
  // Reads the file. A missing one starts empty; one that cannot be parsed
  // also starts empty and is then left as it is (save does nothing).
  static File load(std::string path);

  const Geometry* find(std::string_view label) const;
  void set(std::string_view label, const Geometry& g);
  // Writes every record to a temporary file beside it, then renames it into
  // place. False when it could not (or must not) write.
  bool save() const;
  bool writable() const { return writable_; }

 private:
  std::string path_;
  bool writable_ = true;
  std::map<std::string, Geometry, std::less<>> records_;
};

}  // namespace corvalent::window_state

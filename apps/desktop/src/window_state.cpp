/*
 * Keeps window geometries by label in a JSON file. Loading reads them into memory, set changes a
 * record there, and nothing reaches the disk until save writes them all. A file that opens but
 * doesn't hold a JSON object clears writable_, and save then leaves that file alone.
 */
#include "corvalent/desktop/window_state.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace corvalent::window_state {

File File::load(std::string path) {
  File f;
  f.path_ = std::move(path);
  std::ifstream in(f.path_, std::ios::binary);
  // A file that can't be opened gives an empty set of records without clearing writable_.
  if (!in) return f;
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    f.writable_ = false;
    return f;
  }
  for (const auto& [label, r] : j.items()) {
    if (!r.is_object()) continue;
    Geometry g;
    // A missing field, or one of another type, keeps the default from Geometry.
    auto num = [&](const char* k, int& v) {
      if (r.contains(k) && r[k].is_number_integer()) v = r[k].get<int>();
    };
    auto flag = [&](const char* k, bool& v) {
      if (r.contains(k) && r[k].is_boolean()) v = r[k].get<bool>();
    };
    num("x", g.x);
    num("y", g.y);
    num("width", g.width);
    num("height", g.height);
    flag("maximized", g.maximized);
    flag("visible", g.visible);
    flag("decorated", g.decorated);
    flag("fullscreen", g.fullscreen);
    // A record without a positive width and height is left out, so find returns null for its
    // label.
    if (g.width > 0 && g.height > 0) f.records_[label] = g;
  }
  return f;
}

const Geometry* File::find(std::string_view label) const {
  auto it = records_.find(label);
  return it == records_.end() ? nullptr : &it->second;
}

void File::set(std::string_view label, const Geometry& g) {
  records_[std::string(label)] = g;
}

bool File::save() const {
  if (!writable_ || path_.empty()) return false;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [label, g] : records_) {
    j[label] = {{"x", g.x},
                {"y", g.y},
                {"width", g.width},
                {"height", g.height},
                {"maximized", g.maximized},
                {"visible", g.visible},
                {"decorated", g.decorated},
                {"fullscreen", g.fullscreen}};
  }
  // The text goes to a second file that replaces the first by rename, so a failed write leaves the
  // old records in place.
  const std::string tmp = path_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Flushing here brings out write errors before the rename.
    out.flush();
    if (!out) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace corvalent::window_state

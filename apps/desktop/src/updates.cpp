#include "corvalent/updates.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "corvalent/build_settings.hpp"
#include "corvalent/process.hpp"
#include "corvalent/try.hpp"

namespace corvalent::updates {

namespace fs = std::filesystem;

namespace {

// The feed's path on the update host, one feed for every platform (the name
// is the one the release service was first set up with); this build's entry
// is chosen by its platform key ("linux-x86_64") inside the feed.
constexpr std::string_view kFeedPath = "/releases/darwin/latest.json";
constexpr std::string_view kProgram = "corvalent-desktop";
constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 30;

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view s) {
  return !s.empty() && s.find_first_not_of(
                           "0123456789abcdefghijklmnopqrstuvwxyz"
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ-") == std::string_view::npos;
}

// A numeric part without leading zeros, small enough for 64 bits.
std::optional<unsigned long long> number(std::string_view s) {
  if (!is_digits(s) || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return std::stoull(std::string(s));
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::string with_stop(std::string s) {
  if (s.empty() || s.back() != '.') s += '.';
  return s;
}

// A name as GNU tar prints it with --quoting-style=c: in double quotes, with
// C escapes. `at` moves past the closing quote.
std::optional<std::string> c_quoted(std::string_view line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < line.size(); ++at) {
    char c = line[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at >= line.size()) return std::nullopt;
    char e = line[at];
    if (e >= '0' && e <= '7') {
      int v = 0;
      for (int i = 0; i < 3 && at < line.size() && line[at] >= '0' && line[at] <= '7'; ++i, ++at) {
        v = v * 8 + (line[at] - '0');
      }
      --at;
      out += static_cast<char>(v);
      continue;
    }
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case 'b':
        out += '\b';
        break;
      case 'a':
        out += '\a';
        break;
      default:
        out += e;
        break;
    }
  }
  return std::nullopt;
}

// The member's path below the version folder, normal and relative; none
// when it is absolute or climbs out.
std::optional<fs::path> inside(const fs::path& p) {
  if (p.is_absolute()) return std::nullopt;
  fs::path out;
  for (const auto& part : p.lexically_normal()) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// Reads the archive's listing before anything is unpacked: only folders,
// regular files and links that stay inside the version folder may be in it.
// A device, a FIFO, a set-id file, a link out, or a member below a link of
// the archive is refused with its name.
std::optional<std::string> refuse_members(const fs::path& archive) {
  auto list = process::run({.program = "tar",
                            .args = {"--list", "--verbose", "--numeric-owner", "--quoting-style=c",
                                     "-f", archive.string()}},
                           std::nullopt);
  if (!list) return "tar couldn't be started";
  if (list->code != 0) {
    std::string err = list->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    return "the archive couldn't be unpacked" + (err.empty() ? "" : ": " + err);
  }
  std::vector<fs::path> links;
  for (auto line : split(list->out, '\n')) {
    if (line.empty()) continue;
    std::size_t at = line.find('"');
    auto name = at == std::string_view::npos ? std::nullopt : c_quoted(line, at);
    if (!name) return "the archive's listing couldn't be read";
    const char type = line[0];
    auto rel = inside(*name);
    if (!rel) return "the archive holds " + *name + ", which lies outside its folder";
    for (const auto& l : links) {
      auto [a, b] = std::mismatch(l.begin(), l.end(), rel->begin(), rel->end());
      if (a == l.end() && b != rel->end()) {
        return "the archive holds " + *name + " below the link " + l.string();
      }
    }
    std::string_view perms = line.substr(0, 10);
    if (perms.size() == 10 &&
        (perms[3] == 's' || perms[3] == 'S' || perms[6] == 's' || perms[6] == 'S')) {
      return "the archive holds " + *name + ", a set-id file";
    }
    if (type == '-' || type == 'd') continue;
    if (type == 'l' || type == 'h') {
      std::string_view arrow = type == 'l' ? " -> " : " link to ";
      if (line.substr(at, arrow.size()) != arrow) return "the archive's listing couldn't be read";
      at += arrow.size();
      auto target = c_quoted(line, at);
      if (!target) return "the archive's listing couldn't be read";
      // A link's target is taken from its own folder; a hard link's from the
      // top of the archive.
      fs::path from = type == 'l' ? rel->parent_path() / *target : fs::path(*target);
      if (!inside(from) || fs::path(*target).is_absolute()) {
        return "the archive holds " + *name + ", a link that leaves its folder";
      }
      if (type == 'l') links.push_back(*rel);
      continue;
    }
    return "the archive holds " + *name + ", which is not a file, a folder or a link";
  }
  return std::nullopt;
}

nlohmann::ordered_json error_record(std::string_view code, std::string message) {
  nlohmann::ordered_json e;
  e["code"] = code;
  e["message"] = std::move(message);
  return e;
}

constexpr std::string_view kNotConfigured = "This build of Corvalent doesn't check for updates.";

std::string check_failed(const std::string& why) {
  return with_stop("Couldn't check for updates: " + why);
}
std::string install_failed(const std::string& why) {
  return with_stop("Couldn't install the update: " + why);
}

// The last path segment of a URL, without query or fragment.
std::string file_name_of(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// The trusted comment holds "key:value" fields separated by spaces or tabs.
std::optional<std::string> field(std::string_view comment, std::string_view key) {
  size_t i = 0;
  while (i < comment.size()) {
    size_t start = comment.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    size_t end = comment.find_first_of(" \t", start);
    std::string_view f = comment.substr(start, end - start);
    if (f.size() > key.size() && f.substr(0, key.size()) == key && f[key.size()] == ':') {
      return std::string(f.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    i = end;
  }
  return std::nullopt;
}

std::string io_text(const fs::path& p, const std::error_code& ec) {
  return "couldn't write " + p.string() + " (" + ec.message() + ")";
}

// Runs the callback when the scope ends, unless dismissed.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> f) : f_(std::move(f)) {}
  ~Cleanup() {
    if (f_) f_();
  }
  void dismiss() { f_ = nullptr; }

 private:
  std::function<void()> f_;
};

std::mutex& install_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  v.text = std::string(text);
  std::string_view rest = text;
  size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    rest = rest.substr(0, plus);
  }
  size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before the release itself.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no release feed key for this architecture"
#endif
}

nlohmann::json plugin_settings_for(std::string_view host, std::string_view pubkey) {
  nlohmann::json endpoints = nlohmann::json::array();
  if (!host.empty()) endpoints.push_back("https://" + std::string(host) + std::string(kFeedPath));
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = std::move(endpoints);
  updater["pubkey"] = pubkey;
  updater["requireSignedVersion"] = true;
  nlohmann::json settings = nlohmann::json::object();
  settings["updater"] = std::move(updater);
  return settings;
}

nlohmann::json builtin_plugin_settings() {
  return plugin_settings_for(build::update_host(), build::update_pubkey());
}

bool updater_configured(const nlohmann::json& plugin_settings) {
  if (!plugin_settings.is_object()) return false;
  auto u = plugin_settings.find("updater");
  if (u == plugin_settings.end() || !u->is_object()) return false;
  auto k = u->find("pubkey");
  if (k == u->end() || !k->is_string()) return false;
  const auto& key = k->get_ref<const std::string&>();
  return key.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

std::expected<Updater, std::string> Updater::build(const nlohmann::json& updater,
                                                   const http::Client& client,
                                                   std::string_view current_version) {
  auto current = Version::parse(current_version);
  if (!current) return std::unexpected("the running version isn't a semantic version");
  if (!updater.is_object()) return std::unexpected("the updater settings are missing");
  std::vector<std::string> endpoints;
  if (auto e = updater.find("endpoints"); e != updater.end() && e->is_array()) {
    for (const auto& url : *e) {
      if (!url.is_string()) return std::unexpected("an update feed address isn't text");
      endpoints.push_back(url.get<std::string>());
    }
  }
  if (endpoints.empty()) return std::unexpected("this build names no update feed");
  auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string()) {
    return std::unexpected("this build has no update key");
  }
  auto key = TRY(minisign::parse_public_key(pubkey->get<std::string>()));
  bool require = true;
  if (auto r = updater.find("requireSignedVersion"); r != updater.end()) {
    if (!r->is_boolean()) return std::unexpected("requireSignedVersion isn't true or false");
    require = r->get<bool>();
  }
  return Updater(client, std::move(endpoints), key, require, std::move(*current));
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  std::expected<std::optional<Release>, std::string> last = std::unexpected("");
  for (const auto& url : endpoints_) {
    last = check_one(url);
    if (last) return last;
  }
  return last;
}

std::expected<std::optional<Release>, std::string> Updater::check_one(
    const std::string& url) const {
  const auto res = TRY(client_->get(url));
  if (res.status < 200 || res.status > 299) {
    return std::unexpected("the update feed answered with HTTP status " +
                           std::to_string(res.status));
  }
  auto feed = nlohmann::json::parse(res.body, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) {
    return std::unexpected("the update feed isn't a JSON object");
  }
  auto v = feed.find("version");
  if (v == feed.end() || !v->is_string())
    return std::unexpected("the update feed names no version");
  auto version = Version::parse(v->get<std::string>());
  if (!version) {
    return std::unexpected("the update feed's version “" + v->get<std::string>() +
                           "” isn't a semantic version");
  }
  if (compare(*version, current_) <= 0) return std::optional<Release>{};

  Release rel;
  rel.version = version->text;
  if (auto n = feed.find("notes"); n != feed.end() && !n->is_null()) {
    if (!n->is_string()) return std::unexpected("the update feed's notes aren't text");
    rel.notes = n->get<std::string>();
  }
  auto platforms = feed.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != feed.end() && platforms->is_object()) {
    auto p = platforms->find(std::string(platform_key()));
    if (p != platforms->end() && p->is_object()) entry = &*p;
  }
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (!entry) return std::nullopt;
    auto f = entry->find(key);
    if (f == entry->end() || !f->is_string()) return std::nullopt;
    return f->get<std::string>();
  };
  auto download = text_of("url");
  auto signature = text_of("signature");
  if (!download || !signature) {
    return std::unexpected("the update feed has no release for " + std::string(platform_key()));
  }
  rel.url = *download;
  rel.signature = *signature;
  return rel;
}

std::expected<fs::path, std::string> Updater::install(const Release& release,
                                                      const fs::path& prefix) const {
  // The version becomes a folder name; the grammar allows no "/" and no "..".
  auto version = Version::parse(release.version);
  if (!version) return std::unexpected("the release's version isn't a semantic version");
  if (compare(*version, current_) <= 0) {
    return std::unexpected("version " + release.version + " isn't newer than the running " +
                           current_.text);
  }

  const auto res = TRY(client_->get(release.url, kMaxArchiveBytes));
  if (res.status < 200 || res.status > 299) {
    return std::unexpected("the download answered with HTTP status " + std::to_string(res.status));
  }
  const std::string& archive = res.body;

  // Nothing reaches the disk before the signature is checked.
  auto sig_file = minisign::decode_base64(release.signature);
  if (!sig_file) return std::unexpected("the signature isn't a minisign signature");
  const auto comment = TRY(minisign::verify(key_, archive, *sig_file));
  if (require_signed_version_) {
    // The signed comment must name what is being installed, so an old signed
    // release cannot be passed off as a new one.
    auto signed_version = field(comment, "version");
    if (!signed_version) return std::unexpected("the signature's trusted comment names no version");
    if (*signed_version != release.version) {
      return std::unexpected("the signature is for version " + *signed_version + ", not " +
                             release.version);
    }
    std::string name = file_name_of(release.url);
    auto signed_file = field(comment, "file");
    if (!signed_file) return std::unexpected("the signature's trusted comment names no file");
    if (*signed_file != name) {
      return std::unexpected("the signature is for the file " + *signed_file + ", not " + name);
    }
  }

  const fs::path lib = prefix / "lib" / kProgram;
  const fs::path dest = lib / release.version;
  const fs::path tmp = lib / (release.version + ".tmp");
  const fs::path archive_file = lib / (release.version + ".download");
  const fs::path current = lib / "current";
  const fs::path program = current / "bin" / kProgram;
  std::error_code ec;

  fs::create_directories(lib, ec);
  if (ec) return std::unexpected(io_text(lib, ec));

  std::error_code ignored;
  if (fs::read_symlink(current, ignored) == fs::path(release.version) &&
      fs::is_directory(dest, ignored)) {
    return program;  // already in place; only the restart is missing
  }

  Cleanup drop_tmp([&] {
    std::error_code e;
    fs::remove(archive_file, e);
    fs::remove_all(tmp, e);
  });
  fs::remove_all(tmp, ec);
  if (!ec) fs::create_directory(tmp, ec);
  if (ec) return std::unexpected(io_text(tmp, ec));
  {
    std::ofstream out(archive_file, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    out.close();
    if (!out) return std::unexpected("couldn't write " + archive_file.string());
  }

  if (auto refused = refuse_members(archive_file)) return std::unexpected(*refused);
  auto tar = process::run({.program = "tar",
                           .args = {"-x", "-f", archive_file.string(), "-C", tmp.string(),
                                    "--no-same-owner", "--no-same-permissions"}},
                          std::nullopt);
  if (!tar) return std::unexpected("tar couldn't be started");
  if (tar->code != 0) {
    std::string err = tar->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    return std::unexpected("the archive couldn't be unpacked" + (err.empty() ? "" : ": " + err));
  }
  // The program, every component resolved, must be a file of this version:
  // a "bin" that is a link to elsewhere does not pass.
  auto st = fs::symlink_status(tmp / "bin" / kProgram, ignored);
  if (!fs::is_regular_file(st) || (st.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return std::unexpected("the archive holds no bin/" + std::string(kProgram));
  }
  {
    auto real = fs::canonical(tmp / "bin" / kProgram, ec);
    auto top = fs::canonical(tmp, ignored);
    auto [a, b] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
    if (ec || a != top.end() || b == real.end()) {
      return std::unexpected("the archive's bin/" + std::string(kProgram) +
                             " lies outside its folder");
    }
  }

  fs::remove_all(dest, ec);
  if (!ec) fs::rename(tmp, dest, ec);
  if (ec) return std::unexpected(io_text(dest, ec));

  // Switch by renaming a new link over the old one, so "current" always
  // names a whole version.
  const fs::path next = lib / "current.new";
  fs::remove(next, ignored);
  fs::create_directory_symlink(release.version, next, ec);
  if (!ec) fs::rename(next, current, ec);
  if (ec) {
    fs::remove(next, ignored);
    fs::remove_all(dest, ignored);
    return std::unexpected(io_text(current, ec));
  }

  // A fresh layout gets its program link; an existing entry is left alone.
  const fs::path bin = prefix / "bin" / kProgram;
  if (!fs::exists(fs::symlink_status(bin, ignored))) {
    fs::create_directories(bin.parent_path(), ignored);
    fs::create_symlink(fs::path("..") / "lib" / kProgram / "current" / "bin" / kProgram, bin,
                       ignored);
  }
  return program;
}

std::optional<fs::path> install_prefix_for(const fs::path& exe) {
  // <prefix>/lib/corvalent-desktop/<version>/bin/corvalent-desktop
  fs::path p = exe.lexically_normal();
  if (p.filename() != kProgram) return std::nullopt;
  fs::path bin = p.parent_path();
  fs::path version = bin.parent_path();
  fs::path product = version.parent_path();
  fs::path lib = product.parent_path();
  if (bin.filename() != "bin" || !Version::parse(version.filename().string()) ||
      product.filename() != kProgram || lib.filename() != "lib") {
    return std::nullopt;
  }
  return lib.parent_path();
}

namespace {

// The updater this build is set up with, and the release its feed offers.
struct Offer {
  Updater updater;
  std::optional<Release> release;
};

std::expected<Offer, std::string> offer(const CommandContext& ctx) {
  const http::Client& client = ctx.client ? *ctx.client : http::http_client();
  auto updater = TRY(Updater::build(ctx.plugin_settings.at("updater"), client, build::kVersion));
  auto release = TRY(updater.check());
  return Offer{std::move(updater), std::move(release)};
}

}  // namespace

Reply check_for_update(const CommandContext& ctx) {
  if (!updater_configured(ctx.plugin_settings)) {
    return std::unexpected(error_record("notConfigured", std::string(kNotConfigured)));
  }
  auto offered = offer(ctx);
  if (!offered) return std::unexpected(error_record("update", check_failed(offered.error())));
  if (!offered->release) return nlohmann::ordered_json(nullptr);
  const Release& rel = *offered->release;
  nlohmann::ordered_json info;
  info["version"] = rel.version;
  info["currentVersion"] = offered->updater.current().text;
  info["notes"] = rel.notes ? nlohmann::ordered_json(*rel.notes) : nlohmann::ordered_json(nullptr);
  return info;
}

Reply install_update(const CommandContext& ctx) {
  if (!updater_configured(ctx.plugin_settings)) {
    return std::unexpected(error_record("notConfigured", std::string(kNotConfigured)));
  }
  std::unique_lock lock(install_lock(), std::try_to_lock);
  if (!lock.owns_lock()) {
    return std::unexpected(
        error_record("update", install_failed("another installation is running")));
  }
  auto offered = offer(ctx);
  if (!offered) return std::unexpected(error_record("update", check_failed(offered.error())));
  if (!offered->release) return nlohmann::ordered_json(nullptr);
  if (ctx.prefix.empty()) {
    return std::unexpected(error_record(
        "update",
        install_failed("this copy of Corvalent isn't installed in a folder it can update")));
  }
  auto program = offered->updater.install(*offered->release, ctx.prefix);
  if (!program) return std::unexpected(error_record("update", install_failed(program.error())));
  if (ctx.restart) ctx.restart(*program);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace corvalent::updates

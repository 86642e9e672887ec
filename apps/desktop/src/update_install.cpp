#include <fstream>

#include "corvalent/process.hpp"
#include "corvalent/try.hpp"
#include "corvalent/updates.hpp"
#include "update_archive.hpp"

// Installing a release: download, signature check, unpacking into its
// version folder and the switch of the `current` link.
namespace corvalent::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgram = "corvalent-desktop";
constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 30;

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

}  // namespace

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

}  // namespace corvalent::updates

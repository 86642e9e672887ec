// Conflicted files: their view from the index stages, and their resolution.
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "corvalent/enum_text.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "ops_private.hpp"
#include "vand_wire/wire.hpp"

namespace corvalent::ops {

namespace {

// Makes git match the path character for character. Without the prefix a file named "a[1].txt"
// would be read as a glob pattern and could match other files or none.
std::string literal(std::string_view path) {
  return ":(literal)" + std::string(path);
}

// A path the resolution may change: one that names a file of the work tree
// and reaches it through no link. `last_may_be_link` when git itself takes
// the file, since git replaces a link there rather than writing through it.
Result<void> changeable(const repo::Repo& repo, std::string_view path, bool last_may_be_link) {
  // mark_resolved goes on without looking the path up in the index, so this refusal is what keeps
  // it from handing git the whole tree to stage.
  if (fsx::names_root(path)) return std::unexpected(Error::invalid("No file was named."));
  if (auto ok = fsx::check_beneath(repo.at, path, last_may_be_link); !ok) {
    return std::unexpected(Error::io(ok.error()));
  }
  return {};
}

Error not_conflicted(std::string_view path) {
  return Error::invalid(fmt::format("{} isn't conflicted.", path));
}

// Lines with their endings kept apart; a final line feed gives no empty line.
Lines split_lines(std::string_view s) {
  Lines out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view body = nl == std::string_view::npos ? s : s.substr(0, nl);
    std::string_view eol;
    if (nl == std::string_view::npos) {
      s = {};
    } else {
      s.remove_prefix(nl + 1);
      eol = "\n";
      if (!body.empty() && body.back() == '\r') {
        body.remove_suffix(1);
        eol = "\r\n";
      }
    }
    out.push_back(Line{std::string(body), std::string(eol)});
  }
  return out;
}

// A marker stands alone or is followed by a space and a label. Eight "<" in a row are therefore
// ordinary text, not a marker with something after it.
bool is_marker(std::string_view line, std::string_view marker) {
  return line == marker ||
         (line.starts_with(marker) && line.size() > marker.size() && line[marker.size()] == ' ');
}

}  // namespace

constexpr EnumText<ConflictKind> kConflictKindTexts[] = {
    {ConflictKind::BothModified, "bothModified"},
    {ConflictKind::BothAdded, "bothAdded"},
    {ConflictKind::DeletedByUs, "deletedByUs"},
    {ConflictKind::DeletedByThem, "deletedByThem"},
    {ConflictKind::Binary, "binary"}};

// The last argument is the word used when the table has no entry for the value.
std::string_view to_string(ConflictKind kind) {
  return text_of(kConflictKindTexts, kind, "bothModified");
}

constexpr EnumText<Resolution> kResolutionTexts[] = {
    {Resolution::Ours, "ours"},
    {Resolution::Theirs, "theirs"},
    {Resolution::Both, "both"},
    {Resolution::BothTheirsFirst, "bothTheirsFirst"},
    {Resolution::Base, "base"}};

std::string_view to_string(Resolution r) {
  return text_of(kResolutionTexts, r, "ours");
}

// Reads the table that to_string writes from, so a word written there parses back to the same
// choice.
std::optional<Resolution> parse_resolution(std::string_view text) {
  return value_of(kResolutionTexts, text);
}

constexpr EnumText<ResolveTake> kResolveTakeTexts[] = {
    {ResolveTake::Ours, "ours"}, {ResolveTake::Theirs, "theirs"}, {ResolveTake::Delete, "delete"}};

std::string_view to_string(ResolveTake t) {
  return text_of(kResolveTakeTexts, t, "ours");
}

std::optional<ResolveTake> parse_resolve_take(std::string_view text) {
  return value_of(kResolveTakeTexts, text);
}

// A small state machine over the lines: each marker switches the list that the following lines go
// to, and the closing marker emits the region. The lines a, <<<<<<< ours, b, ||||||| base, c,
// =======, d, >>>>>>> theirs give a common segment [a] and region 0 with ours [b], base [c] and
// theirs [d].
std::vector<ConflictSegment> parse_markers(std::string_view merged, bool has_base) {
  enum class In { Common, Ours, Base, Theirs } in = In::Common;
  std::vector<ConflictSegment> out;
  Lines common, ours, base, theirs;
  std::uint32_t counter = 0;
  for (auto& line : split_lines(merged)) {
    const std::string& t = line.text;
    switch (in) {
      case In::Common:
        if (is_marker(t, "<<<<<<<")) {
          // Regions that touch, or one at the very start, get no empty common segment between or
          // before them. The exchange also leaves the list empty for the next common run.
          if (!common.empty()) out.push_back(CommonSegment{std::exchange(common, {})});
          in = In::Ours;
        } else {
          common.push_back(std::move(line));
        }
        break;
      case In::Ours:
        if (is_marker(t, "|||||||")) {
          in = In::Base;
        } else if (t == "=======") {
          in = In::Theirs;
        } else {
          ours.push_back(std::move(line));
        }
        break;
      case In::Base:
        if (t == "=======") {
          in = In::Theirs;
        } else {
          base.push_back(std::move(line));
        }
        break;
      case In::Theirs:
        if (is_marker(t, ">>>>>>>")) {
          ConflictRegion region;
          // Counts regions only, not common segments, because resolved_text uses it as the
          // position in the list of choices.
          region.index = counter++;
          region.ours = std::exchange(ours, {});
          // A file added on both sides has no base stage, yet git still prints a base section.
          // Leaving the field unset keeps "no base" distinct from "the base is empty here". The
          // clear after it stops leftover lines from reaching the next region.
          if (has_base) region.base = std::exchange(base, {});
          base.clear();
          region.theirs = std::exchange(theirs, {});
          out.push_back(std::move(region));
          in = In::Common;
        } else {
          theirs.push_back(std::move(line));
        }
        break;
    }
  }
  if (!common.empty()) out.push_back(CommonSegment{std::move(common)});
  return out;
}

std::string resolved_text(const MergedFile& merged, const std::vector<Resolution>& choices) {
  // Points into `merged` instead of copying, so the lines are valid only while it lives.
  // Collecting first and joining later lets the loop below know which line is really the last one.
  std::vector<const Line*> picked;
  auto take = [&](const Lines& lines) {
    for (const auto& l : lines) picked.push_back(&l);
  };
  for (const auto& seg : merged.segments) {
    if (const auto* c = std::get_if<CommonSegment>(&seg)) {
      take(c->lines);
      continue;
    }
    const auto& region = std::get<ConflictRegion>(seg);
    // A region without a choice falls back to ours. resolve compares the counts beforehand, so it
    // doesn't rely on this.
    switch (region.index < choices.size() ? choices[region.index] : Resolution::Ours) {
      case Resolution::Ours:
        take(region.ours);
        break;
      case Resolution::Theirs:
        take(region.theirs);
        break;
      case Resolution::Both:
        take(region.ours);
        take(region.theirs);
        break;
      case Resolution::BothTheirsFirst:
        take(region.theirs);
        take(region.ours);
        break;
      case Resolution::Base:
        // Without a base the region adds no lines at all.
        if (region.base) take(*region.base);
        break;
    }
  }
  // Every line keeps the ending it had; whether the file ends with one is
  // git's merged text's to say.
  std::string out;
  // A side that ended its file without a line feed can land in the middle. With ours "a" (no
  // ending) and theirs "b", Both would give "ab"; the added "\n" keeps them on two lines. The last
  // line gets an ending only if the merged text had one.
  for (std::size_t i = 0; i < picked.size(); ++i) {
    out += picked[i]->text;
    bool last = i + 1 == picked.size();
    if (!last) {
      out += picked[i]->eol.empty() ? "\n" : picked[i]->eol;
    } else if (merged.ends_with_newline) {
      out += picked[i]->eol.empty() ? "\n" : picked[i]->eol;
    }
  }
  return out;
}

// Each record reads "mode blob stage", a tab, then the path, and records end in NUL, so unusual
// file names arrive unquoted. A stage that isn't listed stays unset, which is how callers tell
// that a side deleted the file.
Result<StagePaths> unmerged_stages(const Location& work_tree, std::string_view path) {
  auto out = TRY(git::run(work_tree, {"ls-files", "-u", "-z", "--", literal(path)}));
  StagePaths stages;
  bool any = false;
  for (auto record : text::split(out, '\0')) {
    if (record.empty()) continue;
    auto tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    // A folder's name matches every file below it; only this path counts.
    if (record.substr(tab + 1) != path) continue;
    auto fields = text::split(record.substr(0, tab), ' ');
    if (fields.size() < 3) continue;
    std::optional<std::string>* slot = nullptr;
    if (fields[2] == "1") slot = &stages.base;
    if (fields[2] == "2") slot = &stages.ours;
    if (fields[2] == "3") slot = &stages.theirs;
    if (!slot) continue;
    *slot = std::string(fields[1]);
    // These are git's modes for a symbolic link and a submodule. One such stage is enough to mark
    // the whole path.
    if (fields[0] == "120000" || fields[0] == "160000") stages.special = true;
    any = true;
  }
  if (!any) return std::unexpected(not_conflicted(path));
  return stages;
}

// Works from the index blobs alone and never reads the work tree file, so edits made there don't
// affect the regions. conflict_file and resolve both come through here, which gives them the same
// regions in the same order for the same stages.
Result<std::optional<MergedFile>> merge_sides(const repo::Repo& repo, const StagePaths& stages) {
  if (stages.special) return std::optional<MergedFile>{};
  std::string ours, base, theirs;
  for (auto [blob, into] : {std::pair{&stages.ours, &ours}, std::pair{&stages.base, &base},
                            std::pair{&stages.theirs, &theirs}}) {
    // A missing stage stays an empty text, so two added files are merged against an empty base.
    if (!*blob) continue;
    auto bytes = TRY(git::run(repo.at, {"cat-file", "blob", **blob}, {.raw = true}));
    *into = std::move(bytes);
  }
  if (vand_wire::looks_binary(ours) || vand_wire::looks_binary(base) ||
      vand_wire::looks_binary(theirs)) {
    return std::optional<MergedFile>{};
  }
  Location dir = in_dir(in_dir(repo.git_at, "corvalent"), "merge-tmp");
  if (auto m = fsx::mkdirp(dir); !m) return std::unexpected(Error::io(m.error()));
  for (auto [name, contents] :
       {std::pair{"ours", &ours}, std::pair{"base", &base}, std::pair{"theirs", &theirs}}) {
    if (auto w = fsx::write(in_dir(dir, name), *contents); !w) {
      return std::unexpected(Error::io(w.error()));
    }
  }
  // merge-file exits with the number of conflicts, capped at 127, so three conflicts exit with 3
  // and that is a success here. Higher codes are real errors and still fail.
  std::vector<int> conflicts_ok;
  for (int c = 1; c <= 127; ++c) conflicts_ok.push_back(c);
  // -p prints the result instead of overwriting the "ours" file. --diff3 adds the base section
  // that parse_markers expects, and the labels replace the temporary paths in the markers. Both
  // the labels and the files go in the order ours, base, theirs.
  auto merged =
      TRY(git::run(repo.at,
                   {"merge-file", "-p", "--diff3", "-L", "ours", "-L", "base", "-L", "theirs",
                    in_dir(dir, "ours").text, in_dir(dir, "base").text, in_dir(dir, "theirs").text},
                   {.allowed = conflicts_ok, .raw = true}));
  // Text in another encoding can pass the binary check, so it is caught here and handled as a file
  // without a merge view.
  if (!text::is_valid_utf8(merged)) return std::optional<MergedFile>{};
  MergedFile file;
  file.segments = parse_markers(merged, stages.base.has_value());
  file.ends_with_newline = !merged.empty() && merged.back() == '\n';
  return std::optional<MergedFile>{std::move(file)};
}

Result<ConflictFile> conflict_file(const repo::Repo& repo, std::string_view path) {
  auto stages = TRY(unmerged_stages(repo.at, path));
  ConflictFile file;
  file.path = std::string(path);
  // Index conflicts can exist with no operation in progress, for example after applying a stash,
  // so neutral labels stand in.
  if (auto st = state(repo)) {
    file.ours_label = st->ours;
    file.theirs_label = st->theirs;
  } else {
    file.ours_label = "Ours";
    file.theirs_label = "Theirs";
  }
  bool regenerate = true;
  if (stages.ours && stages.theirs) {
    file.kind = stages.base ? ConflictKind::BothModified : ConflictKind::BothAdded;
  } else if (stages.ours) {
    file.kind = ConflictKind::DeletedByThem;
    // One side has no content, so there are no regions to show: segments stay empty and the
    // conflict count stays 0.
    regenerate = false;
  } else if (stages.theirs) {
    file.kind = ConflictKind::DeletedByUs;
    regenerate = false;
  } else {
    // Only the base stage is left, meaning both sides dropped the file; merge_sides then gets two
    // empty sides.
    file.kind = ConflictKind::BothModified;
  }
  if (regenerate) {
    auto merged = TRY(merge_sides(repo, stages));
    if (!merged) {
      // Covers links, submodules and text that isn't UTF-8 as well as binary content, and replaces
      // the kind chosen above.
      file.kind = ConflictKind::Binary;
    } else {
      file.segments = std::move(merged->segments);
    }
  }
  for (const auto& seg : file.segments) {
    if (std::holds_alternative<ConflictRegion>(seg)) ++file.conflicts;
  }
  return file;
}

Result<void> resolve(const repo::Repo& repo, std::string_view path,
                     const std::vector<Resolution>& choices) {
  // The link check is strict here because this function writes the file itself, and a link as the
  // last part could lead the write elsewhere.
  TRY(changeable(repo, path, false));
  auto stages = TRY(unmerged_stages(repo.at, path));
  auto merged = TRY(merge_sides(repo, stages));
  if (!merged) {
    return std::unexpected(Error::invalid("This file is binary. Keep one side of it instead."));
  }
  std::size_t regions = 0;
  for (const auto& seg : merged->segments) {
    if (std::holds_alternative<ConflictRegion>(seg)) ++regions;
  }
  // Choices are matched to regions by position, so a different count means they were made for
  // another merge. Nothing has been written yet at this point.
  if (regions != choices.size()) {
    return std::unexpected(Error::invalid("The file changed since you opened it. Open it again."));
  }
  if (auto w = fsx::write_beneath(repo.at, path, resolved_text(*merged, choices)); !w) {
    return std::unexpected(Error::io(w.error()));
  }
  // Adding replaces the conflict stages with one resolved entry. It comes after the write because
  // git stages what the work tree holds.
  return done(git::run(repo.at, {"add", "--", literal(path)}));
}

Result<void> resolve_file(const repo::Repo& repo, std::string_view path, ResolveTake take) {
  TRY(changeable(repo, path, true));
  auto stages = TRY(unmerged_stages(repo.at, path));
  bool keep =
      (take == ResolveTake::Ours && stages.ours) || (take == ResolveTake::Theirs && stages.theirs);
  // Reached for Delete, and also when the chosen side has no stage: taking ours of a file we
  // deleted means removing it.
  if (!keep) {
    return done(git::run(repo.at, {"rm", "--quiet", "--force", "--", literal(path)}));
  }
  const char* side = take == ResolveTake::Ours ? "--ours" : "--theirs";
  // checkout fills the work tree from that stage but leaves the index unmerged, so the add after
  // it is what ends the conflict.
  TRY(git::run(repo.at, {"checkout", side, "--", literal(path)}));
  return done(git::run(repo.at, {"add", "--", literal(path)}));
}

Result<void> mark_resolved(const repo::Repo& repo, std::string_view path) {
  TRY(changeable(repo, path, true));
  Location file = in_dir(repo.at, path);
  // A file that is missing, unreadable or not UTF-8 skips the marker check.
  if (auto bytes = fsx::read(file); bytes && text::is_valid_utf8(*bytes)) {
    bool open = false, sep = false, close = false;
    for (auto line : text::lines(*bytes)) {
      open = open || line.starts_with("<<<<<<< ");
      sep = sep || line.starts_with("=======");
      close = close || line.starts_with(">>>>>>> ");
    }
    // All three kinds must occur, so a document that merely underlines a heading with "======="
    // can still be marked resolved.
    if (open && sep && close) {
      return std::unexpected(Error::invalid(
          fmt::format("{} still has conflict markers. Remove them, then mark it resolved.", path)));
    }
  }
  // A file gone from the work tree is taken as resolved by deletion; --cached then drops just its
  // index entries.
  if (fsx::stat(file).exists) return done(git::run(repo.at, {"add", "--", literal(path)}));
  return done(git::run(repo.at, {"rm", "--quiet", "--cached", "--", literal(path)}));
}

}  // namespace corvalent::ops

/*
 * Drives git merges, rebases, cherry-picks, reverts and pulls, and resolves the conflicts they
 * stop on. Nothing about a running operation is held in memory: state() works it out again from
 * marker files in the git directory. A starting call refuses to run over another operation, saves
 * the ref and its commit id in a pending record, then runs git; finish() either reports a stop or
 * turns the record into an undo entry. Conflict calls re-create the merge from the index stages,
 * so region numbers match between showing a file and resolving it.
 */
#include "corvalent/ops.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "corvalent/fsx.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::ops {

namespace {

// Trailing slashes are dropped before joining, so "/repo/.git//" and "MERGE_HEAD" give
// "/repo/.git/MERGE_HEAD". The name is appended as it stands, which lets callers pass a relative
// path with several parts.
std::string in_dir(std::string_view dir, std::string_view name) {
  std::string d(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d + "/" + std::string(name);
}

bool exists(const std::string& path) {
  return fsx::stat(path).exists;
}
bool is_dir(const std::string& path) {
  auto st = fsx::stat(path);
  return st.exists && st.is_dir;
}

// The first seven characters (fewer when shorter).
std::string first7(std::string_view s) {
  return std::string(s.substr(0, 7));
}

// The branch HEAD names (short), or a description of a detached HEAD.
std::string current_side(const repo::Repo& repo) {
  if (auto b = git::try_run(repo.path, {"symbolic-ref", "-q", "--short", "HEAD"})) return *b;
  return describe(repo.path, "HEAD");
}

// The full commit id of a revision git wrote itself, when it resolves.
std::optional<std::string> verify_commit(std::string_view cwd, std::string_view rev) {
  // An empty revision would turn into a bare "^{commit}", so it is refused along with one that
  // starts with a dash. The suffix added below makes git peel a tag to its commit and fail on
  // anything that does not lead to one.
  if (rev.empty() || rev.front() == '-') return std::nullopt;
  return git::try_run(
      cwd, {"rev-parse", "-q", "--verify", "--end-of-options", std::string(rev) + "^{commit}"});
}

std::string short_and_subject(std::string_view cwd, std::string_view rev) {
  return git::try_run(cwd,
                      {"log", "-1", "--format=%h %s", "--end-of-options", std::string(rev), "--"})
      .value_or("");
}

}  // namespace

// ---- Operation state ------------------------------------------------------

std::string_view to_string(OpKind kind) {
  switch (kind) {
    case OpKind::Merge:
      return "merge";
    case OpKind::Rebase:
      return "rebase";
    case OpKind::CherryPick:
      return "cherryPick";
    case OpKind::Revert:
      return "revert";
  }
  return "merge";
}

std::string_view to_string(StopReason reason) {
  switch (reason) {
    case StopReason::Conflicts:
      return "conflicts";
    case StopReason::Edit:
      return "edit";
    case StopReason::Other:
      return "other";
  }
  return "other";
}

// The order of the checks matters. A rebase that stops while replaying a commit can leave
// CHERRY_PICK_HEAD behind too, so the two rebase folders have to be tested first; otherwise cont()
// and abort() would run the cherry-pick command in the middle of a rebase.
std::optional<OpKind> kind(const repo::Repo& repo) {
  if (is_dir(in_dir(repo.git_dir, "rebase-merge"))) return OpKind::Rebase;
  if (is_dir(in_dir(repo.git_dir, "rebase-apply"))) return OpKind::Rebase;
  if (exists(in_dir(repo.git_dir, "MERGE_HEAD"))) return OpKind::Merge;
  if (exists(in_dir(repo.git_dir, "CHERRY_PICK_HEAD"))) return OpKind::CherryPick;
  if (exists(in_dir(repo.git_dir, "REVERT_HEAD"))) return OpKind::Revert;
  return std::nullopt;
}

std::vector<std::string> conflicts(const repo::Repo& repo) {
  // With -z git ends each path with a NUL and does not quote it, so spaces, line breaks and
  // non-ASCII names arrive unchanged. The piece after the last NUL is empty and gets skipped
  // below.
  auto out = git::run(repo.path, {"diff", "--name-only", "--diff-filter=U", "-z"});
  std::vector<std::string> paths;
  if (!out) return paths;
  for (auto piece : text::split(*out, '\0')) {
    if (piece.empty()) continue;
    // Compares with the previous entry only, which is enough when repeats of a path stand next to
    // each other.
    if (!paths.empty() && paths.back() == piece) continue;
    paths.push_back(text::lossy_utf8(piece));
  }
  return paths;
}

// Gives nothing both when the file can't be read and when its bytes are not UTF-8. The trim
// removes the line feed git puts at the end of its state files, so the result can be parsed as a
// number or passed on as a revision.
std::optional<std::string> read_trimmed(std::string_view path) {
  auto bytes = fsx::read(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(text::trim_unicode(*bytes));
}

// Drops the comment lines first and trims afterwards, so the blank line that stood before them
// goes too: "Merge x\n\n# Conflicts:\n#\ta.txt" becomes "Merge x". Only a '#' in the first column
// makes a comment.
std::string merge_message(std::string_view message) {
  std::vector<std::string> kept;
  for (auto line : text::lines(message)) {
    if (!line.empty() && line.front() == '#') continue;
    kept.emplace_back(line);
  }
  return std::string(text::trim_unicode(text::join(kept, "\n")));
}

// Tries three forms in turn: the name of a branch whose tip is this revision, then the short id
// with the subject, then the first seven characters of the input. For a commit below a tip
// name-rev answers with something like "main~2"; that names a path to the commit and not a branch,
// so it falls through to the second form.
std::string describe(std::string_view repo_path, std::string_view rev) {
  // A revision read from a state file is never handed to git as an option.
  if (rev.empty() || rev.front() == '-') return first7(rev);
  if (auto name =
          git::try_run(repo_path, {"name-rev", "--name-only", "--no-undefined",
                                   "--refs=refs/heads/*", "--end-of-options", std::string(rev)})) {
    // name-rev skips a revision it cannot resolve and still exits 0.
    if (!name->empty() && name->find_first_of("~^") == std::string::npos) return *name;
  }
  if (auto line = git::try_run(
          repo_path, {"log", "-1", "--format=%h %s", "--end-of-options", std::string(rev), "--"})) {
    return *line;
  }
  return first7(rev);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  return text::parse_number<std::uint32_t>(s);
}

std::optional<OpState> state(const repo::Repo& repo) {
  auto k = kind(repo);
  if (!k) return std::nullopt;
  OpState st;
  st.kind = *k;
  st.conflicts = conflicts(repo);
  // A first answer that holds for every kind of operation. The rebase case below may change Other
  // to Edit, but Conflicts stays, since open conflicts have to be dealt with before anything else.
  st.reason = st.conflicts.empty() ? StopReason::Other : StopReason::Conflicts;

  auto prepared = [&] {
    if (auto m = read_trimmed(in_dir(repo.git_dir, "MERGE_MSG"))) st.message = merge_message(*m);
  };

  switch (*k) {
    case OpKind::Merge:
      st.ours = current_side(repo);
      st.theirs = describe(repo.path, "MERGE_HEAD");
      prepared();
      break;
    case OpKind::CherryPick:
    case OpKind::Revert: {
      std::string head = *k == OpKind::CherryPick ? "CHERRY_PICK_HEAD" : "REVERT_HEAD";
      st.ours = current_side(repo);
      // Unlike the rebase files, CHERRY_PICK_HEAD and REVERT_HEAD can be resolved by git as
      // revisions by name, so there is no need to read their contents here.
      st.stopped_at = git::try_run(repo.path, {"rev-parse", "-q", "--verify", head});
      st.theirs = short_and_subject(repo.path, head);
      prepared();
      break;
    }
    case OpKind::Rebase: {
      std::string dir = in_dir(repo.git_dir, "rebase-merge");
      if (!is_dir(dir)) dir = in_dir(repo.git_dir, "rebase-apply");
      auto file = [&](std::string_view name) { return read_trimmed(in_dir(dir, name)); };
      // The two rebase backends keep the same counters under different names: rebase-merge has
      // msgnum and end, rebase-apply has next and last. The second name is tried only when the
      // first file can't be read. A file that is not a plain number leaves the field empty and
      // does not fail the whole state.
      auto number = [&](std::string_view a, std::string_view b) -> std::optional<std::uint32_t> {
        auto t = file(a);
        if (!t) t = file(b);
        return t ? parse_u32(*t) : std::nullopt;
      };
      st.step = number("msgnum", "next");
      st.total = number("end", "last");
      auto onto = file("onto");
      // During a rebase "ours" is the side being built on, not the user's branch, so it is
      // described from the onto file; HEAD is detached at this point and would not give a useful
      // name.
      st.ours = onto && !onto->empty() ? describe(repo.path, *onto) : "the new base";
      std::string branch = file("head-name").value_or("");
      // "refs/heads/" is 11 characters long, so "refs/heads/topic" becomes "topic". A rebase
      // started from a detached HEAD has no such prefix and its text is kept.
      if (branch.size() >= 11 && branch.starts_with("refs/heads/")) branch.erase(0, 11);
      if (auto sha = file("stopped-sha")) st.stopped_at = verify_commit(repo.path, *sha);
      // The commit being replayed is the better label for the incoming side. The branch name
      // stands in when no stopped commit is recorded or git can't resolve it.
      st.theirs = st.stopped_at ? short_and_subject(repo.path, *st.stopped_at) : branch;
      // The amend file marks a stop at which the user may change the commit. It counts only
      // without conflicts, so that a conflicted stop is not shown as an edit.
      if (st.conflicts.empty() && exists(in_dir(dir, "amend"))) st.reason = StopReason::Edit;
      if (auto m = file("message"); m && !m->empty()) st.message = *m;
      break;
    }
  }
  return st;
}

}  // namespace corvalent::ops

// ---- Conflict resolution --------------------------------------------------

namespace corvalent::ops {

namespace {

constexpr std::size_t kBinaryProbe = 8000;

// Git reads path arguments as patterns. This prefix turns that off, so a file really named
// "a*.txt" matches itself and not "ab.txt" as well.
std::string literal(std::string_view path) {
  return ":(literal)" + std::string(path);
}

Error not_conflicted(std::string_view path) {
  return Error::invalid(fmt::format("{} isn't conflicted.", path));
}

// Looks for a NUL in the leading kBinaryProbe bytes only, which bounds the cost on large files. A
// text shorter than that is searched whole, and an empty one counts as text.
bool looks_binary(std::string_view bytes) {
  return bytes.substr(0, kBinaryProbe).find('\0') != std::string_view::npos;
}

// Lines with their endings kept apart; a final line feed gives no empty line.
Lines split_lines(std::string_view s) {
  // The ending is stored per line so that a file with mixed endings can be written back unchanged.
  // "a\r\nb" gives "a" with "\r\n" and "b" with an empty ending. A carriage return that no line
  // feed follows stays part of the text.
  Lines out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view body = nl == std::string_view::npos ? s : s.substr(0, nl);
    Line line;
    if (nl == std::string_view::npos) {
      s = {};
    } else {
      s.remove_prefix(nl + 1);
      line.eol = "\n";
      if (!body.empty() && body.back() == '\r') {
        body.remove_suffix(1);
        line.eol = "\r\n";
      }
    }
    line.text = std::string(body);
    out.push_back(std::move(line));
  }
  return out;
}

// Matches the bare marker, or the marker followed by a space and a label. "<<<<<<< ours" matches,
// while a line of eight '<' characters does not, because the character after the seventh is not a
// space.
bool is_marker(std::string_view line, std::string_view marker) {
  return line == marker ||
         (line.starts_with(marker) && line.size() > marker.size() && line[marker.size()] == ' ');
}

}  // namespace

std::string_view to_string(ConflictKind kind) {
  switch (kind) {
    case ConflictKind::BothModified:
      return "bothModified";
    case ConflictKind::BothAdded:
      return "bothAdded";
    case ConflictKind::DeletedByUs:
      return "deletedByUs";
    case ConflictKind::DeletedByThem:
      return "deletedByThem";
    case ConflictKind::Binary:
      return "binary";
  }
  return "bothModified";
}

std::string_view to_string(Resolution r) {
  switch (r) {
    case Resolution::Ours:
      return "ours";
    case Resolution::Theirs:
      return "theirs";
    case Resolution::Both:
      return "both";
    case Resolution::BothTheirsFirst:
      return "bothTheirsFirst";
    case Resolution::Base:
      return "base";
  }
  return "ours";
}

// Searches the names to_string() gives, so the two directions can't drift apart. A new enum value
// has to be added to this list as well, or its name will not parse. The match is exact, including
// case.
std::optional<Resolution> parse_resolution(std::string_view text) {
  for (auto r : {Resolution::Ours, Resolution::Theirs, Resolution::Both,
                 Resolution::BothTheirsFirst, Resolution::Base}) {
    if (to_string(r) == text) return r;
  }
  return std::nullopt;
}

std::string_view to_string(ResolveTake t) {
  switch (t) {
    case ResolveTake::Ours:
      return "ours";
    case ResolveTake::Theirs:
      return "theirs";
    case ResolveTake::Delete:
      return "delete";
  }
  return "ours";
}

std::optional<ResolveTake> parse_resolve_take(std::string_view text) {
  for (auto t : {ResolveTake::Ours, ResolveTake::Theirs, ResolveTake::Delete}) {
    if (to_string(t) == text) return t;
  }
  return std::nullopt;
}

// A small state machine over the output of git merge-file --diff3. Common lines collect until an
// opening marker, then lines go to ours, base and theirs in turn, and the closing marker emits the
// region and returns to common text. For "a, <<<<<<<, b, |||||||, c, =======, d, >>>>>>>, e" the
// result is common "a", region 0 with b, c and d, and common "e".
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
          // Common text is pushed before the region begins, which keeps the segments in file
          // order. Nothing is pushed when it is empty, so a conflict on the first line, or two in
          // a row, makes no empty common segment.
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
          region.index = counter++;
          region.ours = std::exchange(ours, {});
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
  // Holds pointers into merged.segments instead of copies, so merged must not change until the
  // text is built. Collecting first also lets the loop below know which line is the last one,
  // whichever sides were chosen.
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
    // Choices are looked up by region number, and a region without one falls back to ours.
    // resolve() checks that the counts agree first, so the fallback does not come into play there.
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
        // Without a common version the region simply contributes no lines.
        if (region.base) take(*region.base);
        break;
    }
  }
  // Every line keeps the ending it had; whether the file ends with one is
  // git's merged text's to say.
  std::string out;
  for (std::size_t i = 0; i < picked.size(); ++i) {
    out += picked[i]->text;
    bool last = i + 1 == picked.size();
    if (!last) {
      // A line that ended its own side may have no line ending but now has others after it. With
      // Both, ours "x" without an ending and theirs "y" would run together as "xy"; the added line
      // feed keeps them apart.
      out += picked[i]->eol.empty() ? "\n" : picked[i]->eol;
    } else if (merged.ends_with_newline) {
      out += picked[i]->eol.empty() ? "\n" : picked[i]->eol;
    }
  }
  return out;
}

// Each record of ls-files -u reads "mode id stage", a tab and the path. Stage 1 is the common
// version, 2 is ours and 3 is theirs, and a side that deleted the file has no record. At least one
// stage is set on success; a path with none is reported as not conflicted.
Result<StagePaths> unmerged_stages(std::string_view work_tree, std::string_view path) {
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
    // These are git's modes for symbolic links and submodules. Their content is a target or a
    // commit id, so merging it line by line would make no sense.
    if (fields[0] == "120000" || fields[0] == "160000") stages.special = true;
    any = true;
  }
  if (!any) return std::unexpected(not_conflicted(path));
  return stages;
}

// Repeats the merge from the index stages and does not read the working file, which the user may
// have edited already. An empty optional inside a successful result means the sides can't be
// merged as text: a special entry, a NUL found by the probe, or output that is not UTF-8. Errors
// are kept for failed git calls and file writes.
Result<std::optional<MergedFile>> merge_sides(const repo::Repo& repo, const StagePaths& stages) {
  if (stages.special) return std::optional<MergedFile>{};
  std::string ours, base, theirs;
  for (auto [blob, into] : {std::pair{&stages.ours, &ours}, std::pair{&stages.base, &base},
                            std::pair{&stages.theirs, &theirs}}) {
    // A missing stage leaves its string empty, so an add on both sides is merged against an empty
    // base file.
    if (!*blob) continue;
    auto bytes = TRY(git::run(repo.path, {"cat-file", "blob", **blob}, {.raw = true}));
    *into = std::move(bytes);
  }
  if (looks_binary(ours) || looks_binary(base) || looks_binary(theirs)) {
    return std::optional<MergedFile>{};
  }
  std::string dir = in_dir(in_dir(repo.git_dir, "corvalent"), "merge-tmp");
  if (auto m = fsx::mkdirp(dir); !m) return std::unexpected(Error::io(m.error()));
  for (auto [name, contents] :
       {std::pair{"ours", &ours}, std::pair{"base", &base}, std::pair{"theirs", &theirs}}) {
    if (auto w = fsx::write(in_dir(dir, name), *contents); !w) {
      return std::unexpected(Error::io(w.error()));
    }
  }
  std::vector<int> conflicts_ok;
  // merge-file exits with the number of conflicts it left, up to 127, so these codes mean success
  // here. A real failure exits above that range and is still returned as an error.
  for (int c = 1; c <= 127; ++c) conflicts_ok.push_back(c);
  auto merged =
      TRY(git::run(repo.path,
                   {"merge-file", "-p", "--diff3", "-L", "ours", "-L", "base", "-L", "theirs",
                    in_dir(dir, "ours"), in_dir(dir, "base"), in_dir(dir, "theirs")},
                   {.allowed = conflicts_ok, .raw = true}));
  if (!text::is_valid_utf8(merged)) return std::optional<MergedFile>{};
  MergedFile file;
  file.segments = parse_markers(merged, stages.base.has_value());
  file.ends_with_newline = !merged.empty() && merged.back() == '\n';
  return std::optional<MergedFile>{std::move(file)};
}

Result<ConflictFile> conflict_file(const repo::Repo& repo, std::string_view path) {
  auto stages = TRY(unmerged_stages(repo.path, path));
  ConflictFile file;
  file.path = std::string(path);
  // Conflicts can exist with no operation under way, for example after git stash pop, so plain
  // labels are used when state() finds nothing.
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
    // With one side deleted there is nothing to merge line by line, so segments stay empty and the
    // conflict count stays 0. Such a file is settled through resolve_file().
    regenerate = false;
  } else if (stages.theirs) {
    file.kind = ConflictKind::DeletedByUs;
    regenerate = false;
  } else {
    file.kind = ConflictKind::BothModified;
  }
  if (regenerate) {
    auto merged = TRY(merge_sides(repo, stages));
    if (!merged) {
      file.kind = ConflictKind::Binary;
    } else {
      file.segments = std::move(merged->segments);
    }
  }
  // This count is the number of choices resolve() will require for the same file.
  for (const auto& seg : file.segments) {
    if (std::holds_alternative<ConflictRegion>(seg)) ++file.conflicts;
  }
  return file;
}

// The merge is run again and the choices are applied by position, so the caller has to send
// exactly one choice per region, in region order. If the file now has three regions and two
// choices arrive, nothing is written. Only after the text is on disk does git add replace the
// conflict stages with the result.
Result<void> resolve(const repo::Repo& repo, std::string_view path,
                     const std::vector<Resolution>& choices) {
  auto stages = TRY(unmerged_stages(repo.path, path));
  auto merged = TRY(merge_sides(repo, stages));
  if (!merged) {
    return std::unexpected(Error::invalid("This file is binary. Keep one side of it instead."));
  }
  std::size_t regions = 0;
  for (const auto& seg : merged->segments) {
    if (std::holds_alternative<ConflictRegion>(seg)) ++regions;
  }
  if (regions != choices.size()) {
    return std::unexpected(Error::invalid("The file changed since you opened it. Open it again."));
  }
  if (auto w = fsx::write(in_dir(repo.path, path), resolved_text(*merged, choices)); !w) {
    return std::unexpected(Error::io(w.error()));
  }
  return done(git::run(repo.path, {"add", "--", literal(path)}));
}

Result<void> resolve_file(const repo::Repo& repo, std::string_view path, ResolveTake take) {
  auto stages = TRY(unmerged_stages(repo.path, path));
  // Taking a side that has no stage means accepting its deletion. When ours deleted the file and
  // Ours is asked for, keep is false and the file is removed, the same as for an explicit Delete.
  bool keep =
      (take == ResolveTake::Ours && stages.ours) || (take == ResolveTake::Theirs && stages.theirs);
  if (!keep) {
    // The working file usually holds the half-merged text, which git rm would refuse to throw away
    // without --force.
    return done(git::run(repo.path, {"rm", "--quiet", "--force", "--", literal(path)}));
  }
  const char* side = take == ResolveTake::Ours ? "--ours" : "--theirs";
  TRY(git::run(repo.path, {"checkout", side, "--", literal(path)}));
  return done(git::run(repo.path, {"add", "--", literal(path)}));
}

Result<void> mark_resolved(const repo::Repo& repo, std::string_view path) {
  std::string file = in_dir(repo.path, path);
  if (auto bytes = fsx::read(file); bytes && text::is_valid_utf8(*bytes)) {
    bool open = false, sep = false, close = false;
    for (auto line : text::lines(*bytes)) {
      open = open || line.starts_with("<<<<<<< ");
      sep = sep || line.starts_with("=======");
      close = close || line.starts_with(">>>>>>> ");
    }
    // All three marker kinds must be present before the file is refused. A row of equals signs
    // under a heading sets sep alone, so ordinary text of that sort can still be marked resolved.
    if (open && sep && close) {
      return std::unexpected(Error::invalid(
          fmt::format("{} still has conflict markers. Remove them, then mark it resolved.", path)));
    }
  }
  // A file the user deleted can't be added, so its absence is taken as the resolution and the
  // entry is dropped from the index only.
  if (fsx::stat(file).exists) return done(git::run(repo.path, {"add", "--", literal(path)}));
  return done(git::run(repo.path, {"rm", "--quiet", "--cached", "--", literal(path)}));
}

}  // namespace corvalent::ops

// ---- Operations -----------------------------------------------------------

namespace corvalent::ops {

namespace {

// The command "true" exits at once with success and leaves the message file as it is, so git
// accepts its prepared message and does not wait for an editor nobody can see.
const git::Env kNoEditor{{"GIT_EDITOR", "true"}};

std::string pending_path(const repo::Repo& repo) {
  return in_dir(in_dir(repo.git_dir, "corvalent"), "pending-op.json");
}

void drop_pending(const repo::Repo& repo) {
  (void)fsx::remove(pending_path(repo));
}

std::string_view article(OpKind k) {
  switch (k) {
    case OpKind::Merge:
      return "a merge";
    case OpKind::Rebase:
      return "a rebase";
    case OpKind::CherryPick:
      return "a cherry-pick";
    case OpKind::Revert:
      return "a revert";
  }
  return "an operation";
}

// There is one pending record per repository, and begin_pending() overwrites it. Starting a second
// operation during a stop would lose the commit id the first one has to be undone to.
Result<void> busy_guard(const repo::Repo& repo) {
  if (auto k = kind(repo)) {
    return std::unexpected(Error::invalid(fmt::format("Finish or abort {} first.", article(*k))));
  }
  return {};
}

// cherry-pick and revert hand their arguments to the revision parser after
// their own options, where --end-of-options does not stop "--all" and the
// like from being read as options: a revision must not look like one.
Result<void> plain_revision(std::string_view rev) {
  if (!rev.empty() && rev.front() == '-') {
    return std::unexpected(Error::invalid(
        fmt::format("{} isn't a commit id. Pick the commit from the history instead.", rev)));
  }
  return {};
}

bool is_hex_id(std::string_view s) {
  if (s.size() < 4) return false;
  return std::ranges::all_of(
      s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The record has to be written before git runs, because afterwards the old position of the branch
// is no longer what the ref says.
Result<OpResult> start(const repo::Repo& repo, std::string_view label, const git::Args& args) {
  TRY(begin_pending(repo, label));
  return run_step(repo, args, kNoEditor);
}

}  // namespace

std::string_view to_string(OpStatus status) {
  switch (status) {
    case OpStatus::Done:
      return "done";
    case OpStatus::UpToDate:
      return "upToDate";
    case OpStatus::Stopped:
      return "stopped";
  }
  return "done";
}

std::string pending_json(const Pending& p) {
  nlohmann::ordered_json j;
  j["label"] = p.label;
  j["refname"] = p.refname;
  j["before"] = p.before;
  // The label may hold bytes from a revision name that are not UTF-8. The replace handler
  // substitutes them, where the default one would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parses without exceptions and gives nothing unless all three fields are present and are strings.
// finish() then treats the operation as done but without an undo entry.
std::optional<Pending> parse_pending(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Pending p;
  for (auto [key, into] : {std::pair{"label", &p.label}, std::pair{"refname", &p.refname},
                           std::pair{"before", &p.before}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *into = it->get<std::string>();
  }
  // The ref and id go back to git: anything but a full ref name (or HEAD)
  // and a hexadecimal id is not a record this program wrote.
  if (!(p.refname == "HEAD" || p.refname.starts_with("refs/")) || !is_hex_id(p.before)) {
    return std::nullopt;
  }
  return p;
}

Result<void> begin_pending(const repo::Repo& repo, std::string_view label) {
  Pending p;
  p.label = std::string(label);
  // The full branch name is saved now because a rebase detaches HEAD while it runs. On a detached
  // HEAD there is no branch to move, so HEAD itself is recorded.
  p.refname = git::try_run(repo.path, {"symbolic-ref", "-q", "HEAD"}).value_or("HEAD");
  auto before = git::try_run(repo.path, {"rev-parse", "-q", "--verify", "HEAD"});
  if (!before) return std::unexpected(Error::invalid("Make a first commit before doing that."));
  p.before = *before;
  if (auto m = fsx::mkdirp(in_dir(repo.git_dir, "corvalent")); !m) {
    return std::unexpected(Error::io(m.error()));
  }
  if (auto w = fsx::write_atomic(pending_path(repo), pending_json(p)); !w) {
    return std::unexpected(Error::io(w.error()));
  }
  return {};
}

// A zero exit does not prove the operation is over: a rebase that halts at an edit line exits with
// success as well. Both outcomes therefore go through finish(), and git's own error is returned
// only when no operation is in progress afterwards.
Result<OpResult> run_step(const repo::Repo& repo, const git::Args& args, const git::Env& env) {
  auto out = git::run(repo.path, args, {.env = env});
  if (out) return finish(repo);
  if (!kind(repo)) {
    // Nothing started: a bad revision, a dirty tree git would not touch.
    drop_pending(repo);
    return std::unexpected(std::move(out.error()));
  }
  // Stopped on conflicts or for an edit; the state says which.
  return finish(repo);
}

Result<OpResult> finish(const repo::Repo& repo) {
  // While an operation is stopped the pending record is left in place, so that a later cont() or
  // skip() ends here again and can still find the starting commit.
  if (auto st = state(repo)) return OpResult{OpStatus::Stopped, std::move(*st), std::nullopt};
  std::optional<Pending> p;
  if (auto bytes = fsx::read(pending_path(repo))) p = parse_pending(*bytes);
  // Removed before the undo entry is made, so one record is not turned into two entries by a later
  // call.
  drop_pending(repo);
  if (!p) return OpResult{OpStatus::Done, std::nullopt, std::nullopt};
  auto after =
      git::try_run(repo.path, {"rev-parse", "-q", "--verify", "--end-of-options", p->refname});
  // An unchanged id means git had nothing to do, such as merging a branch that is already
  // contained. A ref that no longer resolves is reported the same way, since there is no new
  // position to record.
  if (!after || *after == p->before)
    return OpResult{OpStatus::UpToDate, std::nullopt, std::nullopt};
  auto entry = undo::record(repo, p->label, undo::MoveRef{p->refname, p->before, *after});
  if (!entry) {
    // The operation is over: reporting it as failed would invite a retry.
    fmt::print(stderr, "corvalent: {} finished, but its undo entry was not recorded: {}\n",
               p->label, entry.error().display());
    return OpResult{OpStatus::Done, std::nullopt, std::nullopt};
  }
  return OpResult{OpStatus::Done, std::nullopt, std::move(*entry)};
}

Result<OpResult> merge(const repo::Repo& repo, std::string_view rev, bool no_ff) {
  TRY(busy_guard(repo));
  git::Args args{"merge", "--no-edit"};
  // This option has to go in before --end-of-options; after it git would take "--no-ff" for a
  // revision to merge.
  if (no_ff) args.push_back("--no-ff");
  args.push_back("--end-of-options");
  args.emplace_back(rev);
  return start(repo, fmt::format("Merge {}", rev), args);
}

Result<OpResult> rebase_onto(const repo::Repo& repo, std::string_view onto) {
  TRY(busy_guard(repo));
  return start(repo, fmt::format("Rebase onto {}", onto),
               {"rebase", "--autostash", "--end-of-options", std::string(onto)});
}

Result<OpResult> cherry_pick(const repo::Repo& repo, std::string_view oid) {
  TRY(busy_guard(repo));
  TRY(plain_revision(oid));
  return start(repo, fmt::format("Cherry-pick {}", first7(oid)), {"cherry-pick", std::string(oid)});
}

Result<OpResult> revert(const repo::Repo& repo, std::string_view oid) {
  TRY(busy_guard(repo));
  TRY(plain_revision(oid));
  return start(repo, fmt::format("Revert {}", first7(oid)),
               {"revert", "--no-edit", std::string(oid)});
}

Result<OpResult> pull(const repo::Repo& repo) {
  TRY(busy_guard(repo));
  // begin_pending() refuses a repository without commits, but a first pull into an empty one is
  // legitimate, so that case bypasses it.
  if (!git::try_run(repo.path, {"rev-parse", "-q", "--verify", "HEAD"})) {
    // No commit yet: nothing to record, nothing an undo could go back to.
    TRY(git::run(repo.path, {"pull"}, {.env = kNoEditor}));
    return OpResult{OpStatus::Done, std::nullopt, std::nullopt};
  }
  return start(repo, "Pull", {"pull"});
}

Result<OpResult> cont(const repo::Repo& repo, const std::optional<std::string>& message) {
  auto k = kind(repo);
  // The user may have ended the operation from a terminal. finish() then still picks up the
  // pending record and makes the undo entry for it.
  if (!k) return finish(repo);
  auto paths = conflicts(repo);
  if (!paths.empty()) {
    return std::unexpected(Error::invalid(fmt::format("Resolve {} conflicted file{} first.",
                                                      paths.size(), paths.size() == 1 ? "" : "s")));
  }
  bool own_message = false;
  if (message) {
    auto trimmed = text::trim_unicode(*message);
    if (!trimmed.empty()) {
      // A rebase takes the message of the commit it stopped on from its own folder, while the
      // other three read MERGE_MSG in the git directory. A blank message is ignored, so the one
      // git prepared remains.
      std::string folder =
          *k == OpKind::Rebase ? in_dir(repo.git_dir, "rebase-merge") : std::string(repo.git_dir);
      std::string target = in_dir(folder, *k == OpKind::Rebase ? "message" : "MERGE_MSG");
      // The apply backend keeps no message file: the message is skipped.
      if (is_dir(folder)) {
        if (auto w = fsx::write_atomic(target, std::string(trimmed) + "\n"); !w) {
          return std::unexpected(Error::io(w.error()));
        }
        own_message = true;
      }
    }
  }
  switch (*k) {
    case OpKind::Merge:
      // Without an editor git keeps the "# Conflicts:" comments it put into
      // the prepared message; a message of the user's own stays as written.
      if (own_message) return run_step(repo, {"commit", "--no-edit"}, kNoEditor);
      return run_step(repo, {"commit", "--no-edit", "--cleanup=strip"}, kNoEditor);
    case OpKind::Rebase:
      return run_step(repo, {"rebase", "--continue"}, kNoEditor);
    case OpKind::CherryPick:
      return run_step(repo, {"cherry-pick", "--continue"}, kNoEditor);
    case OpKind::Revert:
      return run_step(repo, {"revert", "--continue"}, kNoEditor);
  }
  return finish(repo);
}

Result<OpResult> skip(const repo::Repo& repo) {
  auto k = kind(repo);
  if (!k) return finish(repo);
  switch (*k) {
    case OpKind::Merge:
      // A merge makes one commit, so there is no next step to move on to.
      return std::unexpected(Error::invalid("A merge can't skip; abort it instead."));
    case OpKind::Rebase:
      return run_step(repo, {"rebase", "--skip"}, kNoEditor);
    case OpKind::CherryPick:
      return run_step(repo, {"cherry-pick", "--skip"}, kNoEditor);
    case OpKind::Revert:
      return run_step(repo, {"revert", "--skip"}, kNoEditor);
  }
  return finish(repo);
}

Result<void> abort(const repo::Repo& repo) {
  if (auto k = kind(repo)) {
    const char* cmd = *k == OpKind::Merge        ? "merge"
                      : *k == OpKind::Rebase     ? "rebase"
                      : *k == OpKind::CherryPick ? "cherry-pick"
                                                 : "revert";
    // If git can't abort, the error returns here and the pending record survives, so the operation
    // can still be continued and undone later. With nothing in progress the call only clears a
    // leftover record.
    TRY(git::run(repo.path, {cmd, "--abort"}));
  }
  drop_pending(repo);
  return {};
}

}  // namespace corvalent::ops

// ---- Interactive rebase ---------------------------------------------------

namespace corvalent::ops {

std::string_view to_string(TodoAction action) {
  switch (action) {
    case TodoAction::Pick:
      return "pick";
    case TodoAction::Reword:
      return "reword";
    case TodoAction::Squash:
      return "squash";
    case TodoAction::Fixup:
      return "fixup";
    case TodoAction::Drop:
      return "drop";
    case TodoAction::Edit:
      return "edit";
  }
  return "pick";
}

std::optional<TodoAction> parse_todo_action(std::string_view text) {
  for (auto a : {TodoAction::Pick, TodoAction::Reword, TodoAction::Squash, TodoAction::Fixup,
                 TodoAction::Drop, TodoAction::Edit}) {
    if (to_string(a) == text) return a;
  }
  return std::nullopt;
}

// Inside single quotes the shell treats everything as plain text except the quote itself. That one
// is written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// Splits at the first two NULs, which can't occur in an id. With a 40-digit id and a 7-digit short
// id, first is 40 and second is 48, so the short id is the 7 characters from 41 and the summary
// starts at 49. A line with fewer than two NULs gives nothing.
std::optional<TodoItem> plan_item(std::string_view line) {
  auto first = line.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = line.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  TodoItem item;
  item.oid = text::lossy_utf8(line.substr(0, first));
  item.short_id = text::lossy_utf8(line.substr(first + 1, second - first - 1));
  item.summary = text::lossy_utf8(line.substr(second + 1));
  return item;
}

Result<std::vector<TodoItem>> rebase_plan(const repo::Repo& repo, std::string_view base) {
  // "base..HEAD" leaves out the base itself, so the plan starts with the commit after it. With
  // --root the range is HEAD alone, which takes in the whole history down to the first commit.
  std::string range = base == "--root" ? "HEAD" : std::string(base) + "..HEAD";
  auto merges = TRY(
      git::run(repo.path, {"rev-list", "--min-parents=2", "--count", "--end-of-options", range}));
  if (text::trim_ascii(merges) != "0") {
    return std::unexpected(
        Error::invalid("That range has merge commits, which interactive rebase would flatten. "
                       "Pick a later starting point."));
  }
  auto out = TRY(git::run(
      repo.path, {"log", "--reverse", "--format=%H%x00%h%x00%s", "--end-of-options", range, "--"}));
  std::vector<TodoItem> items;
  for (auto l : text::lines(out)) {
    if (auto item = plan_item(l)) items.push_back(std::move(*item));
  }
  return items;
}

// Writes the waiting message, if there is one, to a numbered file and adds an exec line that
// amends the commit just built. The message goes through a file because it may have several lines.
// Emptying the slot keeps it from being applied to the next commit too, and the counter gives each
// message its own file.
Result<void> flush_message(std::string_view folder, std::string& todo,
                           std::optional<std::string>& slot, unsigned& counter) {
  if (!slot) return {};
  // The exec line must stay one line of the todo: a line break in the path
  // would start a todo line of its own.
  std::string host_folder = fsx::host_str(folder);
  if (host_folder.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(
        Error::invalid("The repository's path has a line break, which a new commit message "
                       "can't be passed through. Move the repository to a path without one."));
  }
  std::string message = std::move(*slot);
  slot.reset();
  ++counter;
  std::string file = in_dir(folder, fmt::format("rebase-msg-{}.txt", counter));
  if (auto w = fsx::write_atomic(file, message + "\n"); !w) {
    return std::unexpected(Error::io(w.error()));
  }
  todo += "exec git commit --amend --allow-empty --quiet -F " + shell_quote(fsx::host_str(file));
  todo += "\n";
  return {};
}

// A new message is held in slot until the whole group is in the list, since squash and fixup lines
// have to follow their pick directly. "reword A" with a message, "fixup B", "pick C" gives pick A,
// fixup B, exec amend, pick C.
Result<std::string> todo_text(const repo::Repo& repo, const std::vector<TodoItem>& items) {
  std::string folder = in_dir(repo.git_dir, "corvalent");
  if (auto m = fsx::mkdirp(folder); !m) return std::unexpected(Error::io(m.error()));
  std::string todo;
  std::optional<std::string> slot;
  unsigned counter = 0;
  bool placed = false;
  for (const auto& item : items) {
    std::optional<std::string> message;
    if (item.message) {
      auto t = text::trim_unicode(*item.message);
      if (!t.empty()) message = std::string(t);
    }
    switch (item.action) {
      case TodoAction::Drop:
        // Dropping neither flushes the slot nor counts as placing a commit. A squash after a drop
        // still joins the earlier pick, and a squash with nothing but drops above it is refused.
        todo += "drop " + item.oid + "\n";
        break;
      case TodoAction::Pick:
      case TodoAction::Reword:
      case TodoAction::Edit: {
        TRY(flush_message(folder, todo, slot, counter));
        todo += (item.action == TodoAction::Edit ? "edit " : "pick ") + item.oid + "\n";
        // A reword without usable text leaves the slot empty. The commit is then picked with its
        // old message.
        if (item.action == TodoAction::Reword) slot = message;
        placed = true;
        break;
      }
      case TodoAction::Squash:
      case TodoAction::Fixup:
        if (!placed) {
          return std::unexpected(Error::invalid(
              "The first commit can't be squashed or fixed up: there's nothing above it to join."));
        }
        todo += (item.action == TodoAction::Squash ? "squash " : "fixup ") + item.oid + "\n";
        // A message on a squash replaces one waiting from an earlier reword, because it is meant
        // for the combined commit. Without one, the waiting message stays.
        if (item.action == TodoAction::Squash && message) slot = message;
        break;
    }
  }
  // The last group has no following pick to trigger the flush, so its message is written here.
  TRY(flush_message(folder, todo, slot, counter));
  return todo;
}

Result<OpResult> rebase_interactive(const repo::Repo& repo, std::string_view base,
                                    const std::vector<TodoItem>& items) {
  TRY(busy_guard(repo));
  auto plan = TRY(rebase_plan(repo, base));
  std::vector<std::string> now, asked;
  for (const auto& i : plan) now.push_back(i.oid);
  for (const auto& i : items) asked.push_back(i.oid);
  std::ranges::sort(now);
  std::ranges::sort(asked);
  if (now != asked) {
    return std::unexpected(
        Error::invalid("The branch changed since the plan was made. Open the rebase again."));
  }
  auto todo = TRY(todo_text(repo, items));
  std::string todo_file = in_dir(in_dir(repo.git_dir, "corvalent"), "rebase-todo");
  if (auto w = fsx::write_atomic(todo_file, todo); !w) {
    return std::unexpected(Error::io(w.error()));
  }
  // git calls the editor with its own todo file as the last argument.
  std::string editor = "cp " + shell_quote(fsx::host_str(todo_file));
  TRY(begin_pending(repo, "Interactive rebase"));
  git::Args args{"rebase", "-i", "--autostash", "--no-autosquash"};
  // --root is an option and has to be passed as one; after --end-of-options git would look for a
  // revision of that name.
  if (base == "--root") {
    args.emplace_back("--root");
  } else {
    args.emplace_back("--end-of-options");
    args.emplace_back(base);
  }
  return run_step(repo, args, {{"GIT_SEQUENCE_EDITOR", editor}, {"GIT_EDITOR", "true"}});
}

}  // namespace corvalent::ops

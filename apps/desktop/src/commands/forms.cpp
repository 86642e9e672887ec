/*
 * Turns the program's records into JSON text, appended to a string the caller owns. Most overloads
 * of write_json chain their members through an ObjectWriter, and nested records and lists reach
 * the overloads of their own types. Enums go out as strings through write_string, which repairs
 * invalid UTF-8 before it escapes. Status lists and stash entries are put together by hand, since
 * they can run to many rows. No writer clears the output, so several can build one text in turn.
 */
#include "corvalent/desktop/commands/forms.hpp"

#include <array>
#include <charconv>
#include <concepts>

#include "corvalent/desktop/json_string.hpp"
#include "corvalent/text.hpp"
#include "read_json.hpp"

namespace corvalent::commands {

namespace {

// Copies runs of plain bytes in one append and breaks off only at a byte that needs an escape. For
// a"b the quote at index 1 first copies the a, then adds the escaped quote and sets `plain` to 2;
// the append after the loop brings the b. Bytes from 0x80 up pass unchanged, so the input must
// already be valid UTF-8.
void escape_into(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because where char is signed the bytes of a multi-byte character would be
    // negative, count as below 0x20 and be escaped one by one.
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      // Control characters without a short form. The value is below 0x20 here, so two hex digits
      // after the fixed zeros are enough: 0x1f gives 1 and f.
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  // Adds nothing when the last byte was escaped, since `plain` then equals the size. An empty
  // input comes out as two quotes.
  out.append(s, plain, s.size() - plain);
  out += '"';
}

// A number's decimal digits, as std::to_string writes them.
template <std::integral T>
void append_number(std::string& out, T v) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and its error code is not looked at.
  std::array<char, 24> buf;
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr;
  out.append(buf.data(), end);
}

}  // namespace

// Valid text is escaped straight from the input; only invalid text pays for a repaired copy. The
// repair cannot be undone, so a path that must be found again needs its raw form written beside
// it.
void write_string(std::string& out, std::string_view s) {
  if (text::is_valid_utf8(s)) {
    escape_into(out, s);
  } else {
    escape_into(out, text::lossy_utf8(s));
  }
}

}  // namespace corvalent::commands

namespace corvalent::desktop {

std::string json_string(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes; the string still grows when there are escapes.
  out.reserve(s.size() + 2);
  commands::write_string(out, s);
  return out;
}

}  // namespace corvalent::desktop

namespace corvalent::commands {

// The enum's number is the index, so a new RuleKind needs its name at the same position in the
// table.
std::string_view name(rules::RuleKind kind) {
  return detail::kRuleKindNames[static_cast<std::size_t>(kind)];
}

std::string_view name(rules::IdentitySource source) {
  return source == rules::IdentitySource::Repo ? "repo" : "workspace";
}

void write_json(std::string& out, rules::RuleKind kind) {
  write_string(out, name(kind));
}
void write_json(std::string& out, rules::IdentitySource source) {
  write_string(out, name(source));
}

// The chain has no closing call: the writer is a temporary that ends with the statement, so all
// members of an object belong in one chain.
void write_json(std::string& out, const rules::WorkspaceRule& rule) {
  ObjectWriter(out).field("kind", rule.kind).field("pattern", rule.pattern);
}

// These are the keys read_workspace takes, so a workspace can be sent to the page and read back.
// Renaming one means changing both sides; the same holds for identities below.
void write_json(std::string& out, const rules::Workspace& w) {
  ObjectWriter(out)
      .field("id", w.id)
      .field("name", w.name)
      .field("accent", w.accent)
      .field("identityId", w.identity_id)
      .field("rules", w.rules)
      .field("repos", w.repos);
}

void write_json(std::string& out, const rules::IdentityProfile& p) {
  ObjectWriter(out)
      .field("id", p.id)
      .field("label", p.label)
      .field("name", p.name)
      .field("email", p.email)
      .field("signingKey", p.signing_key)
      .field("signingFormat", p.signing_format)
      .field("sshKey", p.ssh_key);
}

void write_json(std::string& out, const repo::GitIdentity& g) {
  ObjectWriter(out)
      .field("name", g.name)
      .field("email", g.email)
      .field("signingKey", g.signing_key);
}

void write_json(std::string& out, const rules::IdentityCheck& c) {
  ObjectWriter(out)
      .field("current", c.current)
      .field("expected", c.expected)
      .field("source", c.source)
      .field("mismatch", c.mismatch);
}

// Overloads like this let a record pass an enum member to `field` as it would a string. The text
// comes from the module that owns the enum, so a change there changes what the page receives.
// StatusList does not use this one for its kinds; it has single letters from kind_letter.
void write_json(std::string& out, status::ChangeKind kind) {
  write_string(out, status::to_string(kind));
}
void write_json(std::string& out, status::ChangeSide side) {
  write_string(out, status::to_string(side));
}
void write_json(std::string& out, diff::LineKind kind) {
  write_string(out, diff::to_string(kind));
}
void write_json(std::string& out, diff::SignatureStatus status) {
  write_string(out, diff::to_string(status));
}
void write_json(std::string& out, types::RefKind kind) {
  write_string(out, types::name(kind));
}
void write_json(std::string& out, types::SegKind kind) {
  write_string(out, types::name(kind));
}

void write_json(std::string& out, const repo::HeadInfo& h) {
  ObjectWriter(out)
      .field("branch", h.branch)
      .field("oid", h.oid)
      .field("detached", h.detached)
      .field("upstream", h.upstream)
      .field("ahead", h.ahead)
      .field("behind", h.behind);
}

void write_json(std::string& out, const repo::RepoInfo& i) {
  ObjectWriter(out)
      .field("path", i.path)
      .field("name", i.name)
      .field("head", i.head)
      .field("remotes", i.remotes);
}

void write_json(std::string& out, const recent::RecentRepo& r) {
  ObjectWriter(out).field("path", r.path).field("name", r.name).field("openedAt", r.opened_at);
}

void write_json(std::string& out, const types::RefLabel& l) {
  ObjectWriter(out).field("name", l.name).field("kind", l.kind).field("current", l.current);
}

void write_json(std::string& out, const types::GraphSeg& g) {
  ObjectWriter(out)
      .field("kind", g.kind)
      .field("from", g.from)
      .field("to", g.to)
      .field("color", g.color);
}

void write_json(std::string& out, const log::LogRow& r) {
  ObjectWriter(out)
      .field("oid", r.oid)
      .field("short", r.short_oid)
      .field("summary", r.summary)
      .field("authorName", r.author_name)
      .field("authorEmail", r.author_email)
      .field("time", r.time)
      .field("parents", r.parents)
      .field("refs", r.refs)
      .field("lane", r.lane)
      .field("color", r.color)
      .field("segs", r.segs);
}

void write_json(std::string& out, const log::LogPage& p) {
  ObjectWriter(out)
      .field("total", p.total)
      .field("offset", p.offset)
      .field("maxLanes", p.max_lanes)
      .field("rows", p.rows);
}

// The path goes out twice from the same member. `path` is text, in which invalid UTF-8 would not
// survive, and `pathRaw` goes through the writer's raw form for handing the path back.
void write_json(std::string& out, const types::FileHistoryEntry& e) {
  ObjectWriter(out)
      .field("oid", e.oid)
      .field("short", e.short_oid)
      .field("summary", e.summary)
      .field("authorName", e.author_name)
      .field("authorEmail", e.author_email)
      .field("time", e.time)
      .field("path", e.path)
      .field("kind", e.kind)
      .field("additions", e.additions)
      .field("deletions", e.deletions)
      .raw("pathRaw", e.path);
}

void write_json(std::string& out, const types::BlameCommit& c) {
  ObjectWriter(out)
      .field("oid", c.oid)
      .field("short", c.short_oid)
      .field("authorName", c.author_name)
      .field("authorEmail", c.author_email)
      .field("time", c.time)
      .field("summary", c.summary);
}

void write_json(std::string& out, const types::BlameLine& l) {
  ObjectWriter(out).field("line", l.line).field("commit", l.commit).field("text", l.text);
}

void write_json(std::string& out, const blame::Blame& b) {
  ObjectWriter(out)
      .field("path", b.path)
      .field("rev", b.rev)
      .field("commits", b.commits)
      .field("lines", b.lines)
      .raw("pathRaw", b.path);
}

// The keys are `old` and `new`, while the members carry a suffix, as `new` is a C++ keyword.
void write_json(std::string& out, const diff::DiffLine& l) {
  ObjectWriter(out)
      .field("kind", l.kind)
      .field("old", l.old_line)
      .field("new", l.new_line)
      .field("text", l.text);
}

void write_json(std::string& out, const diff::DiffHunk& h) {
  ObjectWriter(out)
      .field("header", h.header)
      .field("oldStart", h.old_start)
      .field("oldLines", h.old_lines)
      .field("newStart", h.new_start)
      .field("newLines", h.new_lines)
      .field("lines", h.lines);
}

// Both paths have a raw twin, as in the file history. The hunks are written in full, each with its
// lines, so the size of this object follows the size of the diff.
void write_json(std::string& out, const diff::FileDiff& d) {
  ObjectWriter(out)
      .field("path", d.path)
      .field("oldPath", d.old_path)
      .field("kind", d.kind)
      .field("binary", d.binary)
      .field("additions", d.additions)
      .field("deletions", d.deletions)
      .field("hunks", d.hunks)
      .field("truncated", d.truncated)
      .raw("pathRaw", d.path)
      .raw("oldPathRaw", d.old_path);
}

void write_json(std::string& out, const diff::SignatureInfo& s) {
  ObjectWriter(out).field("status", s.status).field("signer", s.signer).field("key", s.key);
}

// `files` holds whole FileDiffs, hunks and lines included, and not just their names.
void write_json(std::string& out, const diff::CommitDetail& d) {
  ObjectWriter(out)
      .field("oid", d.oid)
      .field("parents", d.parents)
      .field("authorName", d.author_name)
      .field("authorEmail", d.author_email)
      .field("authorTime", d.author_time)
      .field("committerName", d.committer_name)
      .field("committerTime", d.committer_time)
      .field("message", d.message)
      .field("refs", d.refs)
      .field("files", d.files)
      .field("signature", d.signature);
}

namespace {

// Each letter is plain ASCII that needs no escape, which lets the status writer put them straight
// between quotes. Modified leaves the switch and shares the final M with a value outside the enum.
// A new kind needs a letter not used yet.
char kind_letter(status::ChangeKind kind) {
  switch (kind) {
    case status::ChangeKind::Added:
      return 'A';
    case status::ChangeKind::Deleted:
      return 'D';
    case status::ChangeKind::Renamed:
      return 'R';
    case status::ChangeKind::Untracked:
      return '?';
    case status::ChangeKind::Conflicted:
      return 'U';
    case status::ChangeKind::Typechange:
      return 'T';
    case status::ChangeKind::Modified:
      break;
  }
  return 'M';
}

// `"<row>":<value>` members of the rows `value` gives one for.
template <class Value>
void write_sparse(std::string& out, std::string_view name, const std::vector<status::Change>& rows,
                  Value value) {
  write_string(out, name);
  out += ":{";
  bool first = true;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto v = value(rows[i]);
    if (!v) continue;
    // Hangs on `first` and not on the index, because rows without a value are passed over. With
    // three rows of which only the last has the value "a", the member's object is {"2":"a"}.
    if (!first) out += ',';
    first = false;
    out += '"';
    out += std::to_string(i);
    out += "\":";
    write_string(out, *v);
  }
  out += '}';
}

// The member pointer picks the column, so one function writes both additions and deletions. A row
// without a number still takes its place as null, as in [3,null,0], because the position tells the
// row. A list that was not counted gives a single null, which differs from the [] of a counted
// list without rows.
void write_counts(std::string& out, const StatusList& list,
                  std::optional<std::uint32_t> status::Change::*count) {
  if (!list.counted) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    if (i) out += ',';
    const auto& n = list.rows[i].*count;
    if (n) {
      out += std::to_string(*n);
    } else {
      out += "null";
    }
  }
  out += ']';
}

}  // namespace

// Writes columns instead of an object a row, so the key names are not repeated. Entry i of
// `paths`, `kinds` and `sides` belongs to row i: a modified unstaged a and an added staged b give
// ["a","b"], "MA" and "us". The three sparse members name their rows by the same index, so all
// loops must keep the order of `rows`.
void write_json(std::string& out, const StatusList& list) {
  const auto& rows = list.rows;
  // An estimate that only saves regrowth; a low guess costs time and not correctness. 100 counted
  // rows give 160 + 1600 bytes, plus each path with 3 more for its quotes and comma.
  std::size_t size = 160 + rows.size() * (list.counted ? 16 : 6);
  for (const auto& c : rows) size += c.path.size() + 3;
  // Counts from the present size, since the output may already hold the text around this list.
  out.reserve(out.size() + size);
  out += "{\"paths\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    write_string(out, rows[i].path);
  }
  out += "],\"kinds\":\"";
  for (const auto& c : rows) out += kind_letter(c.kind);
  out += "\",\"sides\":\"";
  for (const auto& c : rows) out += c.side == status::ChangeSide::Staged ? 's' : 'u';
  out += "\",";
  write_sparse(
      out, "oldPaths", rows,
      [](const status::Change& c) -> const std::optional<std::string>& { return c.old_path; });
  out += ',';
  // Only paths that are not valid UTF-8 get an entry. For those, `paths` holds the repaired text
  // and this member the encoded bytes; a row missing here can be taken from `paths` as it stands.
  write_sparse(out, "pathRaws", rows, [](const status::Change& c) -> std::optional<std::string> {
    if (text::is_valid_utf8(c.path)) return std::nullopt;
    return vand_wire::encode_raw(c.path);
  });
  out += ',';
  write_sparse(out, "oldPathRaws", rows, [](const status::Change& c) -> std::optional<std::string> {
    // The test for a missing old path comes first, because reading through an empty optional is
    // undefined. A row left out here may thus have no old path or a valid one; `oldPaths` tells
    // which.
    if (!c.old_path || text::is_valid_utf8(*c.old_path)) return std::nullopt;
    return vand_wire::encode_raw(*c.old_path);
  });
  out += ",\"additions\":";
  write_counts(out, list, &status::Change::additions);
  out += ",\"deletions\":";
  write_counts(out, list, &status::Change::deletions);
  out += '}';
}

// A two-way choice: whatever is not Local is written as "remote", so a third kind would need a
// change here.
void write_json(std::string& out, branch::BranchKind kind) {
  write_string(out, kind == branch::BranchKind::Local ? "local" : "remote");
}
void write_json(std::string& out, ops::OpStatus status) {
  write_string(out, ops::to_string(status));
}
void write_json(std::string& out, ops::OpKind kind) {
  write_string(out, ops::to_string(kind));
}
void write_json(std::string& out, ops::StopReason reason) {
  write_string(out, ops::to_string(reason));
}
void write_json(std::string& out, ops::TodoAction action) {
  write_string(out, ops::to_string(action));
}
void write_json(std::string& out, ops::ConflictKind kind) {
  write_string(out, ops::to_string(kind));
}
void write_json(std::string& out, submodule::SubmoduleState state) {
  write_string(out, submodule::to_string(state));
}

void write_json(std::string& out, const branch::Branch& b) {
  ObjectWriter(out)
      .field("name", b.name)
      .field("kind", b.kind)
      .field("oid", b.oid)
      .field("upstream", b.upstream)
      .field("ahead", b.ahead)
      .field("behind", b.behind)
      .field("current", b.current);
}

// Braces and commas sit inside the literals, so a member added or moved here must bring its own.
// The result looks like {"index":0,"oid":"ab","message":"wip","time":5}. Only the two strings need
// escaping.
void write_json(std::string& out, const stash::StashEntry& e) {
  // Stash lists run to 100,000s of rows: the text the member writer gives,
  // with the names written as they are and the numbers without a string each.
  out += R"({"index":)";
  append_number(out, e.index);
  out += R"(,"oid":)";
  write_string(out, e.oid);
  out += R"(,"message":)";
  write_string(out, e.message);
  out += R"(,"time":)";
  append_number(out, e.time);
  out += '}';
}

void write_json(std::string& out, const tags::Tag& t) {
  ObjectWriter(out)
      .field("name", t.name)
      .field("oid", t.oid)
      .field("annotated", t.annotated)
      .field("message", t.message)
      .field("tagger", t.tagger)
      .field("time", t.time);
}

void write_json(std::string& out, const undo::UndoEntry& e) {
  ObjectWriter(out).field("id", e.id).field("label", e.label).field("time", e.time);
}

void write_json(std::string& out, const ops::OpState& s) {
  ObjectWriter(out)
      .field("kind", s.kind)
      .field("step", s.step)
      .field("total", s.total)
      .field("ours", s.ours)
      .field("theirs", s.theirs)
      .field("stoppedAt", s.stopped_at)
      .field("reason", s.reason)
      .field("conflicts", s.conflicts)
      .field("message", s.message)
      .field("running", s.running);
}

void write_json(std::string& out, const ops::OpResult& r) {
  ObjectWriter(out)
      .field("status", r.status)
      .field("state", r.state)
      .field("undo", r.undo)
      .field("commits", r.commits);
}

void write_json(std::string& out, const remote::RemoteNews& n) {
  ObjectWriter(out)
      .field("remote", n.remote)
      .field("newBranches", n.new_branches)
      .field("updatedBranches", n.updated_branches)
      .field("removedBranches", n.removed_branches);
}

void write_json(std::string& out, const remote::FetchReport& r) {
  ObjectWriter(out).field("remotes", r.remotes).field("newTags", r.new_tags);
}

// The counterpart of read_todo_item: both use the same five keys and must change together.
void write_json(std::string& out, const ops::TodoItem& t) {
  ObjectWriter(out)
      .field("action", t.action)
      .field("oid", t.oid)
      .field("short", t.short_id)
      .field("summary", t.summary)
      .field("message", t.message);
}

namespace {

// Returns views into the lines and copies no text, so the lines must outlive the result. The
// callers below use it up while their segment is still alive.
std::vector<std::string_view> texts(const ops::Lines& lines) {
  std::vector<std::string_view> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

}  // namespace

// `kind` tells the page which form follows: a common stretch has one list of lines, a conflict has
// its index and a list for each side.
void write_json(std::string& out, const ops::ConflictSegment& segment) {
  if (const auto* common = std::get_if<ops::CommonSegment>(&segment)) {
    ObjectWriter(out).field("kind", "common").field("lines", texts(common->lines));
    return;
  }
  // std::get throws for any other alternative, so a new kind of segment has to be handled before
  // this point.
  const auto& c = std::get<ops::ConflictRegion>(segment);
  // Stays empty when the region has no base, which keeps that case apart from a base that is there
  // but has no lines.
  std::optional<std::vector<std::string_view>> base;
  if (c.base) base = texts(*c.base);
  ObjectWriter(out)
      .field("kind", "conflict")
      .field("index", static_cast<std::uint64_t>(c.index))
      .field("ours", texts(c.ours))
      .field("base", base)
      .field("theirs", texts(c.theirs));
}

// Each segment picks its form through the overload above, so common and conflicting stretches stay
// in one list in file order. `conflicts` is the number stored in the file record; it is not
// counted from the segments here.
void write_json(std::string& out, const ops::ConflictFile& f) {
  ObjectWriter(out)
      .field("path", f.path)
      .field("kind", f.kind)
      .field("oursLabel", f.ours_label)
      .field("theirsLabel", f.theirs_label)
      .field("segments", f.segments)
      .field("conflicts", static_cast<std::uint64_t>(f.conflicts));
}

void write_json(std::string& out, const hosts::SshHost& h) {
  ObjectWriter(out)
      .field("alias", h.alias)
      .field("hostname", h.hostname)
      .field("user", h.user)
      .field("port", h.port);
}

// The host comes from the first half of the pair and the other members from the greeting, whose
// `version` goes out as `agentVersion`. The binding is a reference, so neither half is copied.
void write_json(std::string& out, const std::pair<std::string, vand_wire::Hello>& connected) {
  const auto& [host, hello] = connected;
  ObjectWriter(out)
      .field("host", host)
      .field("os", hello.os)
      .field("arch", hello.arch)
      .field("agentVersion", hello.version)
      .field("git", hello.git);
}

void write_json(std::string& out, const worktree::Worktree& w) {
  ObjectWriter(out)
      .field("path", w.path)
      .field("branch", w.branch)
      .field("oid", w.oid)
      .field("isMain", w.is_main)
      .field("current", w.current)
      .field("detached", w.detached)
      .field("locked", w.locked)
      .field("prunable", w.prunable)
      .field("changes", w.changes)
      .field("ahead", w.ahead)
      .field("behind", w.behind)
      .field("upstream", w.upstream)
      .field("merged", w.merged)
      .field("gone", w.gone)
      .field("lastCommitTime", w.last_commit_time)
      .field("lastSummary", w.last_summary)
      .field("op", w.op)
      .field("setupStopped", w.setup_stopped);
}

void write_json(std::string& out, const worktree::Recipe& r) {
  ObjectWriter(out).field("copy", r.copy).field("symlink", r.symlink).field("run", r.run);
}

// Nests the recipe through its own overload. An empty pattern is written as an empty string, the
// same value read_worktree_settings leaves when the key is absent.
void write_json(std::string& out, const worktree::WorktreeSettings& s) {
  ObjectWriter(out).field("pathPattern", s.path_pattern).field("recipe", s.recipe);
}

void write_json(std::string& out, const worktree::WorktreeSetupEvent& e) {
  ObjectWriter(out)
      .field("worktree", e.worktree)
      .field("step", e.step)
      .field("status", e.status)
      .field("output", e.output)
      .field("done", e.done);
}

// `state` goes out as the text of submodule::to_string, through the enum overload further up.
void write_json(std::string& out, const submodule::Submodule& s) {
  ObjectWriter(out).field("path", s.path).field("oid", s.oid).field("state", s.state);
}

void write_json(std::string& out, const submodule::LfsInfo& i) {
  ObjectWriter(out).field("installed", i.installed).field("used", i.used).field("files", i.files);
}

}  // namespace corvalent::commands

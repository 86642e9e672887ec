/*
 * Turns a failed operation into three texts: a short code for callers to branch on, a full
 * sentence for display, and a trimmed message. Most variants have a fixed code, but a Git failure
 * is classified by searching what git printed, so its code depends on the wording of stderr. The
 * same classification feeds message(), which puts a lead sentence before git's own lines after
 * dropping advice meant for a terminal. When nothing is left of those lines, message() falls back
 * step by step to display(), which covers each variant.
 */
#include "corvalent/error.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "corvalent/io_error.hpp"
#include "corvalent/text.hpp"

namespace corvalent::error {

// Takes the text between the quote that ends kAt and the next quote. For "fatal: detected dubious
// ownership in repository at '/srv/a'" it gives /srv/a. A missing closing quote counts as no
// match, so a cut-off message yields no partial path.
std::optional<std::string> dubious_ownership_path(std::string_view stderr_text) {
  constexpr std::string_view kAt = "detected dubious ownership in repository at '";
  auto at = stderr_text.find(kAt);
  if (at == std::string_view::npos) return std::nullopt;
  auto from = at + kAt.size();
  auto end = stderr_text.find('\'', from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(stderr_text.substr(from, end - from));
}

std::string classify_git_stderr(std::string_view stderr_text) {
  // This test needs the original text: kAt is matched case-sensitively, before the lowered copy
  // exists. It also comes ahead of the table, so an ownership refusal wins over any row.
  if (dubious_ownership_path(stderr_text)) return "unsafeRepo";
  std::string low(stderr_text);
  // Lowers ASCII letters by hand, independent of the locale, and leaves the bytes of UTF-8 text
  // alone. Needles in the table must therefore be written in lower case or they never match.
  for (char& c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Row {
    std::array<std::string_view, 4> needles;
    std::string_view code;
  };
  // Row order decides when several needles occur: text holding both "CONFLICT" and "would be
  // overwritten" gives "conflict", since that row is tried first.
  static constexpr std::array<Row, 6> kRows{{
      {{"conflict"}, "conflict"},
      {{"nothing to commit", "no changes added to commit"}, "nothingToCommit"},
      {{"not fully merged"}, "notMerged"},
      {{"would be overwritten", "untracked working tree files would be"}, "wouldOverwrite"},
      {{"[rejected]", "non-fast-forward", "fetch first"}, "pushRejected"},
      {{"authentication failed", "permission denied (publickey", "could not read username",
        "terminal prompts disabled"},
       "auth"},
  }};
  for (const auto& row : kRows) {
    for (auto n : row.needles) {
      // Rows with fewer than four needles are padded with empty views. find() reports an empty
      // needle at position 0, so without the empty() test the first row's padding would match any
      // text.
      if (!n.empty() && low.find(n) != std::string::npos) return std::string(row.code);
    }
  }
  return "git";
}

namespace {
// Merges the lambdas into one visitor with an operator() per variant type. An alternative added to
// the error variant without a matching lambda fails to compile in both code() and display().
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

std::string Error::code() const {
  return std::visit(Overload{
                        [](const NotARepo&) -> std::string { return "notARepo"; },
                        [](const Git& g) { return classify_git_stderr(g.stderr_text); },
                        [](const GitMissing&) -> std::string { return "gitMissing"; },
                        [](const Invalid&) -> std::string { return "invalid"; },
                        [](const IdentityMismatch&) -> std::string { return "identityMismatch"; },
                        [](const Remote&) -> std::string { return "remote"; },
                        [](const Io&) -> std::string { return "io"; },
                        [](const Json&) -> std::string { return "io"; },
                        [](const FolderGone&) -> std::string { return "folderGone"; },
                        [](const UnsafeRepo&) -> std::string { return "unsafeRepo"; },
                        [](const BareRepo&) -> std::string { return "bareRepo"; },
                    },
                    v_);
}

std::string Error::display() const {
  return std::visit(
      Overload{
          [](const NotARepo& e) {
            return fmt::format(
                "{} is not inside a Git repository. Open the folder that contains .git.", e.path);
          },
          [](const Git& e) { return fmt::format("git {} failed: {}", e.args, e.stderr_text); },
          [](const GitMissing& e) {
#if defined(__APPLE__)
            constexpr std::string_view kInstallGit = "xcode-select --install";
#else
            constexpr std::string_view kInstallGit = "sudo apt install git";
#endif
            return fmt::format("Couldn't run git: {}. Install Git ({}) and try again.", e.text,
                               kInstallGit);
          },
          [](const Invalid& e) { return e.message; },
          [](const IdentityMismatch& e) { return e.message; },
          [](const Remote& e) { return e.message; },
          [](const Io& e) { return e.io.message(); },
          [](const Json& e) {
            if (e.line == 0) return e.message;
            return fmt::format("{} at line {} column {}", e.message, e.line, e.column);
          },
          [](const FolderGone& e) {
            return fmt::format("The folder {} doesn't exist any more.", e.path);
          },
          [](const UnsafeRepo& e) {
            return fmt::format(
                "Git refuses {0}: it belongs to another user. Mark it safe with git config "
                "--global --add safe.directory {0}.",
                e.path);
          },
          [](const BareRepo& e) {
            return fmt::format(
                "{} is a bare repository: it has no working folder, so Corvalent doesn't open it.",
                e.path);
          },
      },
      v_);
}

namespace {

// git's lines without the advice it gives for typed commands ("hint: …",
// "(use "git …" to …)"), and without blank lines.
std::string drop_git_advice(std::string_view text) {
  std::string out;
  for (std::string_view line : text::lines(text)) {
    // The trimmed copy serves the tests alone; the line is appended untrimmed, so git's
    // indentation survives.
    std::string_view t = text::trim_unicode(line);
    if (t.empty() || t.starts_with("hint:")) continue;
    if (t.starts_with("(use \"git ") && t.ends_with(")")) continue;
    // "no changes added to commit (use "git add" and/or "git commit -a")"
    if (auto at = line.find(" (use \"git "); at != std::string_view::npos && t.ends_with(")")) {
      // Cuts advice at the end of a useful line: the example above becomes "no changes added to
      // commit".
      line = line.substr(0, at);
    }
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Our sentence for a failure whose cause git's words make plain.
std::string_view lead_for(const Git& g) {
  // The returned view points into g or at a literal, so g must outlive it. A lead set by the
  // caller wins over the one derived here.
  if (!g.lead.empty()) return g.lead;
  std::string code = classify_git_stderr(g.stderr_text);
  // A push can be rejected for other reasons than missing commits, so "[rejected]" alone gets no
  // lead; one of these two phrases must be there as well.
  if (code == "pushRejected" && (g.stderr_text.find("(fetch first)") != std::string::npos ||
                                 g.stderr_text.find("non-fast-forward") != std::string::npos)) {
    return "The remote has commits you don't have. Pull first, or rebase onto the remote "
           "branch, then push again.";
  }
  return {};
}
}  // namespace

std::string Error::message() const {
  if (const auto* g = get<Git>()) {
    std::string_view t = text::trim_unicode(g->stderr_text);
    // At most one prefix goes, and both are 7 characters long: "fatal: bad revision" becomes "bad
    // revision".
    if (t.starts_with("error: ")) {
      t.remove_prefix(7);
    } else if (t.starts_with("fatal: ")) {
      t.remove_prefix(7);
    }
    std::string lines = drop_git_advice(t);
    std::string_view lead = lead_for(*g);
    if (!lead.empty())
      return lines.empty() ? std::string(lead) : fmt::format("{}\n{}", lead, lines);
    if (!lines.empty()) return lines;
    // Reached when each line was advice and there is no lead: showing the advice beats showing
    // nothing.
    if (!t.empty()) return std::string(t);
  }
  return display();
}

}  // namespace corvalent::error

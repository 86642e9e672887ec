// ctest-label: unit
#include "corvalent/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "corvalent/fsx.hpp"

namespace corvalent {
namespace {

// The first row that matches decides the code, so the order of the rows is part of the behaviour.
// Callers branch on these codes, while the text is for people.
TEST(ErrorGitCode, ClassifiesStderrInRowOrder) {
  struct Case {
    const char* stderr_text;
    const char* code;
  };
  // The second text holds both "conflict" and "[rejected]" and must come out as a conflict, which
  // shows that conflicts are looked for before rejected pushes. "CONFLICT" and "FAILED" show that
  // case is ignored. Text that fits no row, the empty one included, falls back to "git".
  const Case cases[] = {
      {"CONFLICT (content): Merge conflict in a.txt", "conflict"},
      {"conflict and also [rejected]", "conflict"},
      {"nothing to commit, working tree clean", "nothingToCommit"},
      {"no changes added to commit (use \"git add\")", "nothingToCommit"},
      {"error: the branch 'x' is not fully merged", "notMerged"},
      {"Your local changes to the following files would be overwritten by checkout",
       "wouldOverwrite"},
      {"error: The following untracked working tree files would be removed", "wouldOverwrite"},
      {"error: failed to push some refs\n ! [rejected] main -> main (fetch first)", "pushRejected"},
      {"hint: Updates were rejected because of a non-fast-forward", "pushRejected"},
      {"fatal: Authentication FAILED for 'https://x'", "auth"},
      {"git@host: Permission denied (publickey).", "auth"},
      {"fatal: could not read Username for 'https://x': terminal prompts disabled", "auth"},
      {"fatal: bad revision", "git"},
      {"", "git"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Error::git("x", c.stderr_text).code(), c.code) << c.stderr_text;
  }
}

// The message is git's own text made readable: outer white space goes, then one "error: " or
// "fatal: " at the very start, then the advice lines. Some failures get a sentence of help in
// front.
TEST(ErrorGitMessage, StripsOneLeadingPrefixOnly) {
  struct Case {
    const char* stderr_text;
    const char* message;
  };
  // Trimming comes before the prefix is looked for. "fatal: " is first cut to "fatal:", which
  // lacks the space the prefix needs, and so stays, as "fatal:nospace" does. Only the start of the
  // text counts, so the "error: " on the second line after a warning is kept. A text made of
  // nothing but a hint is kept too, or the message would be empty.
  const Case cases[] = {
      {"error: failed to push\n ! [rejected] main (fetch first)",
       "The remote has commits you don't have. Pull first, or rebase onto the remote branch, then "
       "push again.\nfailed to push\n ! [rejected] main (fetch first)"},
      // A tag the remote has already is no matter of pulling.
      {"To r\n ! [rejected] v1 -> v1 (already exists)",
       "To r\n ! [rejected] v1 -> v1 (already exists)"},
      // Advice for typed commands goes; git's lines stay as lines.
      {"On branch main\n  (use \"git pull\" to merge the remote branch into yours)\n\nUnmerged "
       "paths:\n\tboth modified:   f\nno changes added to commit (use \"git add\" and/or \"git "
       "commit -a\")\nhint: see git help",
       "On branch main\nUnmerged paths:\n\tboth modified:   f\nno changes added to commit"},
      {"hint: only advice", "hint: only advice"},
      {"  fatal: Authentication failed  \n", "Authentication failed"},
      {"error: error: twice", "error: twice"},
      {"warning: w\nerror: real", "warning: w\nerror: real"},
      {"fatal:nospace", "fatal:nospace"},
      {"fatal: ", "fatal:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Error::git("commit -m x", c.stderr_text).message(), c.message) << c.stderr_text;
  }
  // With no stderr the message is built from the arguments, and the part after the colon stays
  // empty.
  Error empty = Error::git("status", "");
  EXPECT_EQ(empty.message(), "git status failed: ");
  EXPECT_EQ(empty.code(), "git");
}

TEST(ErrorVariants, CodesAndMessages) {
  struct Case {
    Error error;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {Error::not_a_repo("/tmp/x"), "notARepo",
       "/tmp/x is not inside a Git repository. Open the folder that contains .git."},
      {Error::git_missing("No such file or directory (os error 2)"), "gitMissing",
       "Couldn't run git: No such file or directory (os error 2). Install Git (sudo apt "
       "install git) and try again."},
      {Error::invalid("That change has moved. Refresh and try again."), "invalid",
       "That change has moved. Refresh and try again."},
      {Error::identity_mismatch("Wrong identity."), "identityMismatch", "Wrong identity."},
      {Error::remote("box", "The connection to box closed."), "remote",
       "The connection to box closed."},
      {Error::io(io::Error::from_errno(ENOENT)), "io", "No such file or directory (os error 2)"},
      {Error::io(io::Error::other("boom")), "io", "boom"},
      {Error::json("expected value", 3, 7), "io", "expected value at line 3 column 7"},
      {Error::json("unexpected end", 0, 5), "io", "unexpected end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    // For these variants the display text is the message alone, with no code or prefix added.
    EXPECT_EQ(c.error.display(), c.message);
  }
}

// An error that is already an I/O error has to come back unchanged, so that a caller can still
// test its os_code. The other variants keep only their message, under Kind::Other.
TEST(ErrorToIo, KeepsIoAndWrapsTheRest) {
  auto io = io::Error::from_errno(EACCES);
  EXPECT_EQ(fsx::to_io(Error::io(io)), io);
  auto wrapped = fsx::to_io(Error::invalid("Pick a branch first."));
  EXPECT_EQ(wrapped.kind, io::Error::Kind::Other);
  EXPECT_EQ(wrapped.message(), "Pick a branch first.");
  // The host of a remote error is not carried into the text.
  EXPECT_EQ(fsx::to_io(Error::remote("h", "gone")).message(), "gone");
}

}  // namespace
}  // namespace corvalent

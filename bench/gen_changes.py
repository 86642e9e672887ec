#!/usr/bin/env python3
"""A working tree with many changed files, for the Changes benchmark.

Commits TRACKED small files in nested folders, then modifies every one of
them (the first STAGED of those modifications are staged, and a tenth of
those changed again after staging, so that they are partly staged) and
writes UNTRACKED new files beside them. The same arguments always give the
same tree.

    bench/gen_changes.py --out /tmp/changes-100k [--tracked 50000] [--untracked 50000] [--staged 2000]
"""

import argparse
import os
import shutil
import subprocess


def path_of(kind, i):
    return os.path.join(f"{kind}{i // 10000:02d}", f"d{(i // 100) % 100:02d}", f"file{i:06d}.txt")


def write(root, rel, text):
    full = os.path.join(root, rel)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def git(root, *args, stdin=None):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_DATE="1700000000 +0000",
               GIT_COMMITTER_DATE="1700000000 +0000")
    subprocess.run(["git", "-C", root, *args], check=True, env=env, input=stdin,
                   stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--tracked", type=int, default=50000)
    ap.add_argument("--untracked", type=int, default=50000)
    ap.add_argument("--staged", type=int, default=2000)
    a = ap.parse_args()
    shutil.rmtree(a.out, ignore_errors=True)
    os.makedirs(a.out)
    git(a.out, "init", "-q", "-b", "main")
    git(a.out, "config", "user.name", "Bench")
    git(a.out, "config", "user.email", "bench@example.com")
    tracked = [path_of("src", i) for i in range(a.tracked)]
    for i, p in enumerate(tracked):
        write(a.out, p, f"first line of {i}\nsecond line\nthird line\n")
    # Paths on standard input: a command line would be too long.
    git(a.out, "add", "--pathspec-from-file=-", "--pathspec-file-nul",
        stdin="\0".join(tracked).encode())
    git(a.out, "commit", "-q", "-m", "Many files")
    # A small commit on top: the history's first commit shown is not the one with every file.
    write(a.out, "README.md", "Many files.\n")
    git(a.out, "add", "README.md")
    git(a.out, "commit", "-q", "-m", "Add a README")
    for i, p in enumerate(tracked):
        write(a.out, p, f"first line of {i}, changed\nsecond line\nthird line\nfourth line\n")
    staged = tracked[: a.staged]
    if staged:
        git(a.out, "add", "--pathspec-from-file=-", "--pathspec-file-nul",
            stdin="\0".join(staged).encode())
        for p in staged[::10]:
            with open(os.path.join(a.out, p), "a") as f:
                f.write("after staging\n")
    for i in range(a.untracked):
        write(a.out, path_of("new", i), f"new file {i}\n")


if __name__ == "__main__":
    main()

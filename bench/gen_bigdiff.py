#!/usr/bin/env python3
"""A working tree whose one changed file has a diff of about SIZE megabytes.

Commits big.txt with a few lines (and the same again as a second commit, so
the history's first commit is small), then writes big.txt anew: every line
added, none kept, so the diff is as large as the file. The same arguments
always give the same tree.

    bench/gen_bigdiff.py --out /tmp/bigdiff-200 [--mb 200]
"""

import argparse
import os
import shutil
import subprocess


def git(root, *args):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_DATE="1700000000 +0000",
               GIT_COMMITTER_DATE="1700000000 +0000")
    subprocess.run(["git", "-C", root, *args], check=True, env=env, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--mb", type=int, default=200)
    a = ap.parse_args()
    shutil.rmtree(a.out, ignore_errors=True)
    os.makedirs(a.out)
    git(a.out, "init", "-q", "-b", "main")
    git(a.out, "config", "user.name", "Bench")
    git(a.out, "config", "user.email", "bench@example.com")
    big = os.path.join(a.out, "big.txt")
    with open(big, "w") as f:
        f.write("the first line\nthe second line\n")
    git(a.out, "add", "big.txt")
    git(a.out, "commit", "-q", "-m", "A small file")
    with open(os.path.join(a.out, "README.md"), "w") as f:
        f.write("One big diff.\n")
    git(a.out, "add", "README.md")
    git(a.out, "commit", "-q", "-m", "Add a README")
    target = a.mb << 20
    written = 0
    i = 0
    with open(big, "w") as f:
        while written < target:
            chunk = "".join(f"line {n:09d} of the long generated file, with some text after it\n"
                            for n in range(i, i + 10000))
            i += 10000
            f.write(chunk)
            written += len(chunk)


if __name__ == "__main__":
    main()

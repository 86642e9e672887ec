#!/usr/bin/env python3
"""Deterministic repositories with many refs or many stashes.

    bench/gen_refs.py refs --history REPO --branches 5000 --tags 20000 --out DIR
        copies the history repository REPO (made by gen_repo.py) to DIR and
        adds BRANCHES branches and TAGS tags (half annotated) on commits
        spread over the history.
    bench/gen_refs.py folders --count 40000 --out DIR
        a small repository with COUNT ignored folders below out/.
    bench/gen_refs.py stashes --count 100000 --out DIR
        a small repository whose stash holds COUNT entries, each a stash
        commit as `git stash` makes them (work tree and index commits).

The same arguments always give the same object names.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys


def git(repo, *args, **kw):
    return subprocess.run(["git", "-C", repo, *args], check=True, **kw)


def refs(args):
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    git(".", "clone", "-q", "--bare", "--no-local", args.history, args.out + "/.git")
    git(args.out, "config", "core.bare", "false")
    git(args.out, "reset", "-q", "--hard")
    oids = git(args.out, "rev-list", "--all", capture_output=True, text=True).stdout.split()
    rng = random.Random(args.seed)
    lines = []
    for i in range(args.branches):
        lines.append(f"create refs/heads/many/b{i:05d} {rng.choice(oids)}\n")
    light = args.tags // 2
    for i in range(light):
        lines.append(f"create refs/tags/l{i:05d} {rng.choice(oids)}\n")
    git(args.out, "update-ref", "--stdin", input="".join(lines), text=True)
    # Annotated tags through fast-import, which writes them in one go.
    out = []
    for i in range(args.tags - light):
        msg = f"Release a{i:05d}\n".encode()
        out.append(f"tag a{i:05d}\nfrom {rng.choice(oids)}\n"
                   f"tagger Releaser <rel@example.com> {1500000000 + i} +0000\n"
                   f"data {len(msg)}\n")
        out.append(msg.decode() + "\n")
    git(args.out, "fast-import", "--quiet", input="".join(out), text=True)
    git(args.out, "pack-refs", "--all")


def stashes(args):
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    git(args.out, "init", "-q", "-b", "main")
    who = "Developer <dev@example.com>"
    w = []
    when = 1500000000
    base = "base content\n"
    w.append(f"commit refs/heads/main\nmark :1\ncommitter {who} {when} +0000\n"
             f"data 4\none\nM 644 inline a.txt\ndata {len(base)}\n{base}\n")
    mark = 1
    for i in range(args.count):
        when += 7
        index_mark = mark + 1
        msg = f"index on main: {i}\n"
        w.append(f"commit refs/stash-index\nmark :{index_mark}\n"
                 f"committer {who} {when} +0000\ndata {len(msg)}\n{msg}from :1\n"
                 f"M 644 inline a.txt\ndata {len(base)}\n{base}\n")
        mark += 2
        content = f"change {i}\n"
        msg = f"WIP on main: 0000000 one {i}\n"
        w.append(f"commit refs/stash-work\nmark :{mark}\n"
                 f"committer {who} {when} +0000\ndata {len(msg)}\n{msg}from :1\n"
                 f"merge :{index_mark}\nM 644 inline a.txt\ndata {len(content)}\n{content}\n")
    marks = os.path.abspath(os.path.join(args.out, ".git", "stash-marks"))
    git(args.out, "fast-import", "--quiet", f"--export-marks={marks}", input="".join(w),
        text=True)
    by_mark = {}
    with open(marks) as f:
        for line in f:
            m, oid = line.split()
            by_mark[int(m[1:])] = oid
    os.remove(marks)
    zero = "0" * 40
    log = []
    prev = zero
    when = 1500000000
    for i in range(args.count):
        when += 7
        oid = by_mark[3 + 2 * i]
        log.append(f"{prev} {oid} {who} {when} +0000\tOn main: stash number {i}\n")
        prev = oid
    os.makedirs(os.path.join(args.out, ".git", "logs", "refs"), exist_ok=True)
    with open(os.path.join(args.out, ".git", "logs", "refs", "stash"), "w") as f:
        f.write("".join(log))
    # Written as a file: update-ref would add an entry of its own to the log.
    with open(os.path.join(args.out, ".git", "refs", "stash"), "w") as f:
        f.write(prev + "\n")
    git(args.out, "update-ref", "-d", "refs/stash-index")
    git(args.out, "update-ref", "-d", "refs/stash-work")
    git(args.out, "reset", "-q", "--hard")


def folders(args):
    """A small repository whose ignored build output holds COUNT folders."""
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    git(args.out, "init", "-q", "-b", "main")
    with open(os.path.join(args.out, ".gitignore"), "w") as f:
        f.write("out/\n")
    with open(os.path.join(args.out, "a.txt"), "w") as f:
        f.write("a\n")
    git(args.out, "add", ".")
    git(args.out, "-c", "user.name=D", "-c", "user.email=d@example.com", "commit", "-q", "-m", "one")
    for i in range(args.count):
        os.makedirs(os.path.join(args.out, "out", f"{i // 200:03d}", f"{i % 200:03d}"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="kind", required=True)
    r = sub.add_parser("refs")
    r.add_argument("--history", required=True)
    r.add_argument("--branches", type=int, default=5000)
    r.add_argument("--tags", type=int, default=20000)
    r.add_argument("--out", required=True)
    r.add_argument("--seed", type=int, default=1)
    s = sub.add_parser("stashes")
    s.add_argument("--count", type=int, required=True)
    s.add_argument("--out", required=True)
    d = sub.add_parser("folders")
    d.add_argument("--count", type=int, required=True)
    d.add_argument("--out", required=True)
    args = ap.parse_args()
    {"refs": refs, "stashes": stashes, "folders": folders}[args.kind](args)


if __name__ == "__main__":
    sys.exit(main())

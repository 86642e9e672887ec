#!/usr/bin/env python3
"""Deterministic large history for the benchmarks.

Writes a repository with COMMITS commits through `git fast-import`: a main
line, up to ~40 topic branches open at a time that branch off main, get
merged back (and into each other) and are reused under ~150 names, a few
root commits, tags every few thousand commits (half annotated), remote-
tracking refs and a stash-like ref, a few hundred refs in all. The same
arguments always give the same object names.

    bench/gen_repo.py --commits 100000 --out /tmp/repo-100k [--commit-graph]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys

AUTHORS = [(f"Developer {i}", f"dev{i}@example.com") for i in range(60)]
WORDS = ("fix add remove refactor parser cache lane graph page index search "
         "render widget log token branch merge rebase remote tag commit tree "
         "blob diff hunk status stash worktree agent session").split()


def stream(out, commits, seed):
    rng = random.Random(seed)
    w = out.write
    mark = 0
    when = 1500000000
    main_tip = 0
    names = [f"topic/{i:03d}" for i in range(150)]
    free_names = list(names)
    rng.shuffle(free_names)
    open_branches = {}  # name -> tip mark
    ended = {}  # name -> last tip, for names whose branch was merged

    def commit(ref, parents, subject):
        nonlocal mark, when
        mark += 1
        when += rng.randint(1, 600)
        name, email = AUTHORS[rng.randrange(len(AUTHORS))]
        body = f"{subject}\n\nDetails for change {mark}.\n"
        data = body.encode()
        w(f"commit {ref}\nmark :{mark}\n")
        w(f"author {name} <{email}> {when} +0000\n")
        w(f"committer {name} <{email}> {when} +0000\n")
        w(f"data {len(data)}\n{body}\n")
        if parents:
            w(f"from :{parents[0]}\n")
            for p in parents[1:]:
                w(f"merge :{p}\n")
        content = f"{mark}\n"
        w(f"M 644 inline f{mark % 64:02d}.txt\ndata {len(content)}\n{content}\n")
        return mark

    def subject():
        return " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 8))) + f" #{mark + 1}"

    roots = 0
    tags = 0
    while mark < commits:
        r = rng.random()
        if main_tip == 0 or (r < 0.00002 and roots < 5):
            # A new root (the first commit, or an unrelated history).
            ref = "refs/heads/main" if main_tip == 0 else f"refs/heads/import/{roots}"
            tip = commit(ref, [], "import " + subject())
            if main_tip == 0:
                main_tip = tip
            roots += 1
        elif r < 0.012 and free_names and len(open_branches) < 40:
            # A new topic off main (or off another topic).
            name = free_names.pop()
            base = main_tip
            if open_branches and rng.random() < 0.2:
                base = rng.choice(list(open_branches.values()))
            w(f"reset refs/heads/{name}\nfrom :{base}\n\n")
            open_branches[name] = commit(f"refs/heads/{name}", [base], subject())
        elif r < 0.022 and open_branches:
            # Merge a topic into main; its name is free again.
            name = rng.choice(list(open_branches))
            main_tip = commit("refs/heads/main", [main_tip, open_branches.pop(name)],
                              f"Merge branch '{name}'")
            ended[name] = main_tip
            free_names.insert(0, name)
        elif r < 0.025 and len(open_branches) > 1:
            # Merge one topic into another.
            a, b = rng.sample(list(open_branches), 2)
            open_branches[a] = commit(f"refs/heads/{a}", [open_branches[a], open_branches[b]],
                                      f"Merge branch '{b}' into {a}")
        elif r < 0.55 or not open_branches:
            main_tip = commit("refs/heads/main", [main_tip], subject())
        else:
            name = rng.choice(list(open_branches))
            open_branches[name] = commit(f"refs/heads/{name}", [open_branches[name]], subject())
        if mark % 5000 == 0 and mark > 0:
            tags += 1
            if tags % 2:
                msg = f"Release {tags}\n"
                w(f"tag v{tags}.0\nfrom :{main_tip}\ntagger Release <rel@example.com> {when} +0000\n")
                w(f"data {len(msg)}\n{msg}\n")
            else:
                w(f"reset refs/tags/v{tags}.0\nfrom :{main_tip}\n\n")
    # A few hundred refs in all: remote-tracking copies of main and of open
    # topics, tags on old commits, a stash-like ref.
    w(f"reset refs/remotes/origin/main\nfrom :{main_tip}\n\n")
    for i, (name, tip) in enumerate(sorted(open_branches.items())):
        w(f"reset refs/remotes/origin/{name}\nfrom :{tip}\n\n")
    for i in range(max(0, 120 - tags)):
        w(f"reset refs/tags/old-{i:03d}\nfrom :{rng.randint(1, mark)}\n\n")
    for i, (name, tip) in enumerate(sorted(ended.items())[:80]):
        w(f"reset refs/remotes/upstream/{name}\nfrom :{tip}\n\n")
    w(f"reset refs/stash\nfrom :{main_tip}\n\n")
    w("done\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--commits", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--commit-graph", action="store_true",
                    help="also write a commit-graph file, as git gc would")
    args = ap.parse_args()

    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=args.out, LC_ALL="C")
    subprocess.run(["git", "init", "-q", "-b", "main", args.out], check=True, env=env)
    # glibc's malloc gives memory back to the system after nearly every
    # object and asks for it again at the next: 200,000 brk calls per 20,000
    # commits, two thirds of the generation's time and far more on a busy
    # machine. A larger pad and trim threshold keep that memory.
    fi_env = dict(env, GLIBC_TUNABLES="glibc.malloc.top_pad=67108864:"
                  "glibc.malloc.trim_threshold=268435456")
    # Up to 40 topics are open at once: fast-import keeps only 5 branches'
    # trees loaded by default and reloads the others at every switch, which
    # made the generation four times slower.
    fi = subprocess.Popen(["git", "fast-import", "--quiet", "--done", "--active-branches=256"],
                          cwd=args.out,
                          stdin=subprocess.PIPE, env=fi_env)
    import io
    out = io.TextIOWrapper(fi.stdin, encoding="utf-8", write_through=False)
    stream(out, args.commits, args.seed)
    out.close()
    if fi.wait() != 0:
        sys.exit("fast-import failed")
    subprocess.run(["git", "reset", "-q", "--hard", "main"], cwd=args.out, check=True, env=env)
    if args.commit_graph:
        subprocess.run(["git", "commit-graph", "write", "--reachable"], cwd=args.out, check=True,
                       env=env)


if __name__ == "__main__":
    main()

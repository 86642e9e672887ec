#!/usr/bin/env python3
"""A repository whose one long file has a long history, for the blame and
file-history benchmarks: `--lines` lines (7,000) built over `--commits`
commits (2,000), each rewriting a few lines of it, chosen by a fixed seed so
that every run makes the same repository, with `--spread` - 1 commits (9) of
other files between them, so that the file's history is a walk through the
whole log; halfway the file is renamed."""
import argparse
import os
import random
import subprocess


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--lines", type=int, default=7000)
    ap.add_argument("--commits", type=int, default=2000)
    ap.add_argument("--spread", type=int, default=10)
    a = ap.parse_args()
    if os.path.exists(os.path.join(a.out, ".git")):
        return
    os.makedirs(a.out, exist_ok=True)
    env = {**os.environ, "GIT_CONFIG_NOSYSTEM": "1"}
    subprocess.run(["git", "init", "-q", "-b", "main", a.out], check=True, env=env)
    rnd = random.Random(7)
    lines = [f"int line_{i}(void) {{ return {i}; }}\n" for i in range(a.lines)]
    name = "src/sequence.c"
    stream = []
    t = 1_600_000_000
    for c in range(a.commits):
        if c:
            for _ in range(4):
                k = rnd.randrange(len(lines))
                lines[k] = f"int line_{k}(void) {{ return {k} + {c}; }}  /* change {c} */\n"
        data = "".join(lines).encode()
        who = f"Author {c % 17} <a{c % 17}@example.com> {t + c * 600} +0000"
        msg = f"Change {c} of the sequence\n".encode()
        stream.append(b"commit refs/heads/main\n")
        stream.append(f"author {who}\ncommitter {who}\n".encode())
        stream.append(b"data %d\n%s" % (len(msg), msg))
        if c == a.commits // 2:
            stream.append(f"D {name}\n".encode())
            name = "src/sequencer.c"
        stream.append(f"M 100644 inline {name}\n".encode())
        stream.append(b"data %d\n%s\n" % (len(data), data))
        for o in range(1, a.spread):
            n = c * a.spread + o
            other = f"Other change {n}\n".encode()
            stream.append(b"commit refs/heads/main\n")
            stream.append(f"author {who}\ncommitter {who}\n".encode())
            stream.append(b"data %d\n%s" % (len(other), other))
            stream.append(f"M 100644 inline other/{n % 50}.txt\n".encode())
            stream.append(b"data %d\n%s\n" % (len(other), other))
    subprocess.run(["git", "fast-import", "--quiet"], input=b"".join(stream), cwd=a.out, check=True, env=env)
    subprocess.run(["git", "checkout", "-q", "main"], cwd=a.out, check=True, env=env)


if __name__ == "__main__":
    main()

// What /proc tells about a running program: when it started, its process
// tree, and the resident memory of each process in it.
import { readFileSync, readdirSync } from 'node:fs';

const TICKS = 100; // USER_HZ on Linux: /proc's start times count in 1/100 s

/** The fields of /proc/<pid>/stat after the command name (field 3 first), or null once it is gone. */
function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return { comm: s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')), f: s.slice(s.lastIndexOf(')') + 2).split(' ') };
  } catch {
    return null;
  }
}

/** When `pid` started, in ms since the epoch (to 10 ms). */
export function startedAt(pid) {
  const s = stat(pid);
  if (!s) throw new Error(`process ${pid} is gone`);
  const sinceBoot = (Number(s.f[19]) / TICKS) * 1000;
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  return Date.now() - uptime + sinceBoot;
}

/** `pid` and every live process below it, each as { pid, ppid, comm }. */
export function tree(pid) {
  const all = [];
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const s = stat(e);
    if (s && s.f[0] !== 'Z') all.push({ pid: Number(e), ppid: Number(s.f[1]), comm: s.comm });
  }
  const out = all.filter((p) => p.pid === pid);
  for (let i = 0; i < out.length; i++) out.push(...all.filter((p) => p.ppid === out[i].pid));
  return out;
}

/** Resident memory of `pid` in bytes (0 once it is gone). */
export function rss(pid) {
  try {
    const m = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

/** The command line of `pid` with spaces between arguments ('' once it is gone). */
export function cmdline(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' ');
  } catch {
    return '';
  }
}

/**
 * Watches the process tree under `pid` every `ms` until stopped: for each
 * process seen, its command line and the first and last time it was seen
 * (epoch ms). Shows where a program's start goes: which git runs it waits
 * for, when its web processes come up.
 */
export function watchTree(pid, ms = 10) {
  const seen = new Map();
  const look = () => {
    const now = Date.now();
    for (const p of tree(pid)) {
      const s = seen.get(p.pid);
      if (s) {
        s.last = now;
        // First seen between fork and exec: it has become what it runs.
        if (s.comm !== p.comm) Object.assign(s, { comm: p.comm, cmd: cmdline(p.pid) });
      } else seen.set(p.pid, { pid: p.pid, comm: p.comm, cmd: cmdline(p.pid), first: now, last: now });
    }
  };
  look();
  const timer = setInterval(look, ms);
  return {
    stop() {
      clearInterval(timer);
      look();
      return [...seen.values()];
    },
  };
}

// What a process's resident pages are, by where they come from. The first
// class whose pattern matches a mapping's path takes it.
const KINDS = [
  ['GL driver', /\/dri\/|libLLVM|libgallium|libEGL_mesa|libGLX_mesa|libglapi|libz3/],
  ['WebKit and its script engine', /libwebkit2gtk|libjavascriptcoregtk/],
  ['speech voices', /libflite/],
  ['other libraries', /\.so(\.[\d.]+)?$/],
  ['X shared memory', /^\/SYSV/],
  ['private', /^(\[heap\]|\[stack\]|\[anon|$|\/memfd:)/],
];

/**
 * `pid`'s resident memory by kind (bytes, largest first, `other files` for
 * fonts, caches and the like) and its proportional share (PSS: each shared
 * page divided among the processes mapping it); null once it is gone.
 */
export function residentByKind(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return null;
  }
  const kinds = new Map();
  let kind = 'other files';
  let pss = 0;
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const path = head[1];
      kind = KINDS.find(([, re]) => re.test(path))?.[0] ?? 'other files';
      continue;
    }
    const m = /^(Rss|Pss):\s+(\d+) kB/.exec(line);
    if (!m) continue;
    if (m[1] === 'Pss') pss += Number(m[2]) * 1024;
    else kinds.set(kind, (kinds.get(kind) ?? 0) + Number(m[2]) * 1024);
  }
  return { kinds: [...kinds.entries()].sort((a, b) => b[1] - a[1]), pss };
}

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

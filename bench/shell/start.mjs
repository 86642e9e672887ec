// Program start to the first render of the page, for the real page and the
// shell's stand-in page in the same run: each program is started by
// WebKitWebDriver on a virtual display, its process start time is read from
// /proc, and the page's "first-render" mark (set after its first commit) is
// read back through the driver. Also prints the main script's size against
// its limit.
//
// A driven program makes its first window when the driver asks for it, so
// the time to the page's navigation includes the driver's connection; it is
// the same for both programs, and the page's own part (navigation to first
// render) is printed beside the whole. Times follow the machine's load:
// compare only the numbers of one run.
//   node bench/shell/start.mjs <corvalent-desktop> <corvalent-desktop-standin> <page dist> [runs]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const [real, standin, dist, runsArg] = process.argv.slice(2);
if (!real || !standin || !dist) {
  console.error('usage: node bench/shell/start.mjs <corvalent-desktop> <corvalent-desktop-standin> <page dist> [runs]');
  process.exit(2);
}
const RUNS = Number(runsArg ?? 7);
const GOAL_MS = 300;
const SCRIPT_LIMIT = 501_177;

const children = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function start(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  return child;
}
function stopAll() {
  for (const c of children.reverse()) c.kill();
}
process.on('exit', stopAll);

const freePort = () =>
  new Promise((res) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });

function xvfb() {
  return new Promise((res, rej) => {
    const child = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], process.env);
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) res(out.trim());
    });
    child.on('exit', (code) => rej(new Error(`Xvfb exited with ${code}`)));
  });
}

// The wall-clock time a process started, in ms since the epoch (10 ms steps).
const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const bootTime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (bootTime + Number(fields[19]) / ticks) * 1000;
}
function childrenOf(ppid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === ppid) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function driver(env) {
  const port = await freePort();
  const child = start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], env);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch {
      await sleep(100);
    }
  }
  const req = async (method, path, body) => {
    const r = await fetch(base + path, {
      method,
      signal: AbortSignal.timeout(60_000),
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return (await r.json()).value;
  };
  return { pid: child.pid, req };
}

// One start of `program`: ms from its process start to the page's mark.
async function once(d, program) {
  const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--test-hooks=automation'] } } } };
  if (process.env.BENCH_VERBOSE) console.error(`starting ${program}`);
  const session = await d.req('POST', '/session', caps);
  if (!session?.sessionId) throw new Error(`no session: ${JSON.stringify(session)}`);
  const s = `/session/${session.sessionId}`;
  const pid = childrenOf(d.pid).find((p) => {
    try {
      return readlinkSync(`/proc/${p}/exe`) === program;
    } catch {
      return false;
    }
  });
  if (!pid) throw new Error('the program is not the driver\'s child');
  const t0 = startedAt(pid);
  let mark = null;
  for (let i = 0; i < 300 && mark === null; i++) {
    mark = await d.req('POST', `${s}/execute/sync`, {
      script:
        'const m = performance.getEntriesByName("first-render")[0]; return m ? [performance.timeOrigin, performance.timeOrigin + m.startTime] : null;',
      args: [],
    });
    if (!Array.isArray(mark)) {
      mark = null;
      await sleep(20);
    }
  }
  await d.req('DELETE', s);
  for (let i = 0; i < 100 && alive(pid); i++) await sleep(50);
  if (alive(pid)) process.kill(pid, 'SIGKILL');
  if (mark === null) throw new Error(`${program}: the page set no first-render mark`);
  // [to the page's navigation start, to its first render]
  return [mark[0] - t0, mark[1] - t0];
}

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

const home = mkdtempSync(join(tmpdir(), 'corvalent-start-'));
try {
  const display = await xvfb();
  const folders = Object.fromEntries(['home', 'data', 'config', 'cache', 'run'].map((k) => [k, join(home, k)]));
  for (const f of Object.values(folders)) mkdirSync(f, { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    DISPLAY: `:${display}`,
    NO_AT_BRIDGE: '1',
    HOME: folders.home,
    XDG_DATA_HOME: folders.data,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
    XDG_RUNTIME_DIR: folders.run,
    SHELL: '/bin/sh',
  };
  const d = await driver(env);
  const programs = { real: resolve(real), 'stand-in': resolve(standin) };
  const times = { real: [], 'stand-in': [] };
  const navigation = { real: [], 'stand-in': [] };
  // One warm-up start each, then the programs take turns.
  for (const p of Object.values(programs)) await once(d, p);
  for (let i = 0; i < RUNS; i++) {
    for (const [name, p] of Object.entries(programs)) {
      const [nav, render] = await once(d, p);
      navigation[name].push(nav);
      times[name].push(render);
    }
  }
  const fmt = (ms) => `${Math.round(ms)} ms`;
  for (const [name, t] of Object.entries(times)) {
    const page = t.map((v, i) => v - navigation[name][i]);
    console.log(
      `${name.padEnd(9)} start to first render: median ${fmt(median(t))} (min ${fmt(Math.min(...t))}, max ${fmt(Math.max(...t))}, ${t.length} runs); ` +
        `of it the page, navigation to first render: median ${fmt(median(page))}`,
    );
  }
  const gap = median(times.real) - median(times['stand-in']);
  console.log(`real page - stand-in: ${fmt(gap)} (goal: within ${GOAL_MS} ms) ${gap <= GOAL_MS ? 'met' : 'MISSED'}`);

  const assets = join(dist, 'assets');
  const main = readdirSync(assets).filter((f) => /^index-.*\.js$/.test(f));
  for (const f of main) {
    const size = statSync(join(assets, f)).size;
    console.log(`main script ${f}: ${size.toLocaleString('en')} bytes (limit ${SCRIPT_LIMIT.toLocaleString('en')}) ${size <= SCRIPT_LIMIT ? 'within' : 'OVER'}`);
  }
} finally {
  stopAll();
  rmSync(home, { recursive: true, force: true });
}

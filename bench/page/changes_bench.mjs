// The Changes view in the real web view (MiniBrowser under Xvfb, driven by
// WebKitWebDriver) on the page's simulated backend: the first render of a
// list of 20,000 untracked files, one ArrowDown in it, a 5,000-line diff and
// a diff of one 2 MB line (both staged, at the end of the list). Run after `npm run build` in apps/desktop/ui:
//   node bench/page/changes_bench.mjs
// Each figure is the median of BENCH_RUNS runs (default 5), in milliseconds,
// from the action to the second animation frame after the DOM shows it.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('../../apps/desktop/ui/', import.meta.url));
const require = createRequire(join(ui, 'package.json'));
const { Builder, By, until } = require('selenium-webdriver');

const dist = join(ui, 'dist');
const MINIBROWSER = [
  process.env.CORVALENT_MINIBROWSER,
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
].find((p) => p && existsSync(p));
const RUNS = Number(process.env.BENCH_RUNS || 5);
const REPO = '/Users/demo/bench/many-files';
const GOALS = { twoFrames: null, firstRender: 150, arrowDown: 150, diff5000: 250, diffLongLine: 500 };
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

const children = [];
const start = (cmd, args, env = process.env) => {
  const c = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(c);
  return c;
};

function serve() {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      let path = normalize(join(dist, url.pathname));
      if (!path.startsWith(dist) || !existsSync(path) || url.pathname === '/') path = join(dist, 'index.html');
      res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
      res.end(readFileSync(path));
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

function xvfb() {
  return new Promise((resolve, reject) => {
    const c = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1440x900x24', '-nolisten', 'tcp']);
    let out = '';
    c.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    c.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// In the page: run `act`, then resolve with the time until `done()` holds and two frames have passed.
const MEASURE = `
  const [act, done] = [arguments[0], arguments[1]];
  const finish = arguments[arguments.length - 1];
  const check = new Function('return (' + done + ')');
  const t0 = performance.now();
  new Function(act)();
  const poll = () => {
    if (!check()) return requestAnimationFrame(poll);
    requestAnimationFrame(() => requestAnimationFrame(() => finish(performance.now() - t0)));
  };
  poll();`;

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('dist/ is missing: run npm run build in apps/desktop/ui');
  if (!MINIBROWSER) throw new Error('MiniBrowser is missing: install webkit2gtk-driver');
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const display = await xvfb();
  const port = await freePort();
  start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { ...process.env, DISPLAY: `:${display}`, NO_AT_BRIDGE: '1' });
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } })
    .build();
  await driver.manage().setTimeouts({ script: 120_000 });
  const figures = { twoFrames: [], firstRender: [], arrowDown: [], diff5000: [], diffLongLine: [] };
  const measure = (act, done) => driver.executeAsyncScript(MEASURE, act, done);
  const key = (k) =>
    `document.querySelector('.cf-list').dispatchEvent(new KeyboardEvent('keydown', { key: '${k}', bubbles: true }))`;
  try {
    for (let run = 0; run < RUNS; run++) {
      await driver.get(`${base}/?repo=${encodeURIComponent(REPO)}`);
      await driver.wait(until.elementLocated(By.css('main[aria-busy="false"] #tab-changes')), 20000);
      // The status is read; switch to a view without it so the Changes view mounts afresh.
      await driver.executeScript("document.getElementById('tab-history').click()");
      await driver.sleep(300);
      // What two frames cost on this machine with nothing to do: the floor of every figure.
      figures.twoFrames.push(await measure('', 'true'));
      figures.firstRender.push(
        await measure("document.getElementById('tab-changes').click()", "document.getElementById('cf-0') !== null && !!document.querySelector('.diff .dl')"),
      );
      figures.arrowDown.push(
        await measure(key('ArrowDown'), "document.querySelector('.cf-list').getAttribute('aria-activedescendant') === 'cf-1'"),
      );
      // The two long diffs are staged, at the end of the list.
      await driver.executeScript("const l = document.querySelector('.cf-list'); l.scrollTop = l.scrollHeight;");
      await driver.sleep(300);
      const click = (path) => `[...document.querySelectorAll('.cf-row')].find((r) => r.title === '${path}').click()`;
      figures.diff5000.push(await measure(click('big.txt'), "document.querySelectorAll('.diff .dl').length === 5000"));
      await driver.sleep(300);
      figures.diffLongLine.push(
        await measure(click('bundle.min.js'), "(document.querySelector('.diff .dl .code')?.textContent.length ?? 0) > 2000000"),
      );
    }
  } finally {
    await driver.quit().catch(() => {});
    for (const c of children.reverse()) c.kill();
    server.close();
  }
  const rows = figures;
  console.log(`Changes view, ${RUNS} runs, median ms (the simulated backend answers each call after 20 ms):`);
  for (const [name, xs] of Object.entries(rows)) {
    const m = median(xs);
    const goal = GOALS[name] === null ? 'baseline   ' : `goal ≤ ${GOALS[name]}  ${m <= GOALS[name] ? 'ok  ' : 'over'}`;
    console.log(`  ${name.padEnd(13)} ${m.toFixed(1).padStart(8)}  ${goal}  [${xs.map((x) => x.toFixed(0)).join(' ')}]`);
  }
}

main().catch((e) => {
  for (const c of children.reverse()) c.kill();
  console.error(e);
  process.exit(1);
});

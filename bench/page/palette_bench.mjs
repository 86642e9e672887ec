// The command palette in the real web view (MiniBrowser under Xvfb, driven by
// WebKitWebDriver) on the page's simulated backend, for a repository with
// 10,000 tags, 2,000 remote branches and 5,000 changed paths (about 50,000
// entries): the time to open it and the time of each keystroke of a query.
// Run after `npm run build` in apps/desktop/ui:
//   node bench/page/palette_bench.mjs
// Each figure is the median of BENCH_RUNS runs (default 5), in milliseconds,
// from the action to the second animation frame after the DOM shows it;
// keyScript is the script's own share of a keystroke (the input event's
// handling up to React's commit), the rest of a keystroke is the web view's
// style, layout and paint.
import { loadavg } from 'node:os';
import { miniBrowser, serve, stopAll, webdriver } from './webview.mjs';

const { By, until } = webdriver;
const RUNS = Number(process.env.BENCH_RUNS || 5);
const REPO = '/Users/demo/bench/many-refs';
const QUERY = 'push v12';
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS || 8000);
const GOALS = { twoFrames: 'floor', open: 150, keystroke: 50, slowestKey: 50, keyScript: 'script' };
// In the page: run `act`, then resolve with the time until `done()` holds and two frames have passed.
const MEASURE = `
  const [act, done] = [arguments[0], arguments[1]];
  const finish = arguments[arguments.length - 1];
  const check = new Function('return (' + done + ')');
  const t0 = performance.now();
  new Function(act)();
  const script = performance.now() - t0;
  const poll = () => {
    if (!check()) return requestAnimationFrame(poll);
    requestAnimationFrame(() => requestAnimationFrame(() => finish([performance.now() - t0, script])));
  };
  poll();`;
// Types into the palette's input the way the browser does: React reads the native value.
const type = (text) => `
  const input = document.querySelector('.p-input');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, ${JSON.stringify(text)});
  input.dispatchEvent(new Event('input', { bubbles: true }));`;
const OPEN = "window.__CORVALENT_MOCK__.emit('menu', 'palette')";
const CLOSE = "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))";

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const driver = await miniBrowser();
  await driver.manage().setTimeouts({ script: 120_000 });
  const figures = { twoFrames: [], open: [], keystroke: [], slowestKey: [], keyScript: [] };
  let entries = 0;
  const measureBoth = (act, done) => driver.executeAsyncScript(MEASURE, act, done);
  const measure = async (act, done) => (await measureBoth(act, done))[0];
  try {
    for (let run = 0; run < RUNS; run++) {
      await driver.get(`${base}/?repo=${encodeURIComponent(REPO)}`);
      await driver.wait(until.elementLocated(By.css('main[aria-busy="false"] #tab-changes')), 20000);
      // The tags arrive with the refresh's second wave.
      await driver.wait(async () => {
        await driver.executeScript(OPEN);
        const n = await driver.executeScript("return Number(document.querySelector('.p-list')?.dataset.count ?? 0)");
        await driver.executeScript(CLOSE);
        return n >= 45000;
      }, 20000);
      // The page keeps working for a few seconds after start-up (history pages,
      // the detailed worktree listing); a user opens the palette later.
      await driver.sleep(SETTLE_MS);
      figures.twoFrames.push(await measure('', 'true'));
      figures.open.push(await measure(OPEN, "document.querySelector('.p-item') !== null"));
      entries = await driver.executeScript("return Number(document.querySelector('.p-list').dataset.count)");
      const keys = [];
      const scripts = [];
      for (let i = 1; i <= QUERY.length; i++) {
        const text = QUERY.slice(0, i);
        const [all, script] = await measureBoth(type(text), `document.querySelector('.p-list')?.dataset.query === ${JSON.stringify(text)}`);
        keys.push(all);
        scripts.push(script);
      }
      figures.keyScript.push(median(scripts));
      if (process.env.BENCH_VERBOSE) console.log(keys.map((k) => k.toFixed(0)).join(' '));
      figures.keystroke.push(median(keys));
      figures.slowestKey.push(Math.max(...keys));
      await driver.executeScript(CLOSE);
    }
  } finally {
    await driver.quit().catch(() => {});
    stopAll();
    server.close();
  }
  const load = loadavg()[0].toFixed(1);
  console.log(`Command palette, ${entries} entries, ${RUNS} runs, median ms (keystrokes: "${QUERY}", median and slowest per run; load average ${load}):`);
  for (const [name, xs] of Object.entries(figures)) {
    const m = median(xs);
    const g = GOALS[name];
    const goal = typeof g === 'string' ? g.padEnd(11) : `goal ≤ ${g}  ${m <= g ? 'ok  ' : 'over'}`;
    console.log(`  ${name.padEnd(11)} ${m.toFixed(1).padStart(8)}  ${goal}  [${xs.map((x) => x.toFixed(0)).join(' ')}]`);
  }
}

main().catch((e) => {
  stopAll();
  console.error(e);
  process.exit(1);
});

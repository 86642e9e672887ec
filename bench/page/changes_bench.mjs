// The Changes view in the real web view (MiniBrowser under Xvfb, driven by
// WebKitWebDriver) on the page's simulated backend: the first render of a
// list of 20,000 untracked files, one ArrowDown in it, a 5,000-line diff, a
// jump to its end, and a diff of one 2 MB line (both staged, at the end of
// the list). Run after `npm run build` in apps/desktop/ui:
//   node bench/page/changes_bench.mjs
// Each figure is the median of BENCH_RUNS runs (default 5), in milliseconds,
// from the action to the second animation frame after the DOM shows it.
import { miniBrowser, serve, stopAll, webdriver } from './webview.mjs';

const { By, until } = webdriver;
const RUNS = Number(process.env.BENCH_RUNS || 5);
const REPO = '/Users/demo/bench/many-files';
const GOALS = { twoFrames: null, firstRender: 150, arrowDown: 150, diff5000: 250, diff5000End: 250, diffLongLine: 500 };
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
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const driver = await miniBrowser();
  await driver.manage().setTimeouts({ script: 120_000 });
  const figures = { twoFrames: [], firstRender: [], arrowDown: [], diff5000: [], diff5000End: [], diffLongLine: [] };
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
      // A long diff draws the lines near the view: done when its first lines are drawn in a body as tall as all of them.
      figures.diff5000.push(
        await measure(
          click('big.txt'),
          "document.querySelector('.pane-body .diff .dl .code')?.textContent.endsWith('line 1 of the long file') && document.querySelector('.pane-body').scrollHeight >= 5000 * 20",
        ),
      );
      await driver.sleep(300);
      // Then a jump to its end, until the last line is drawn.
      figures.diff5000End.push(
        await measure(
          "const b = document.querySelector('.pane-body'); b.scrollTop = b.scrollHeight;",
          "[...document.querySelectorAll('.pane-body .dl .code')].some((c) => c.textContent.endsWith('line 5000 of the long file'))",
        ),
      );
      await driver.sleep(300);
      figures.diffLongLine.push(
        await measure(click('bundle.min.js'), "(document.querySelector('.diff .dl .code')?.textContent.length ?? 0) > 2000000"),
      );
    }
  } finally {
    await driver.quit().catch(() => {});
    stopAll();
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
  stopAll();
  console.error(e);
  process.exit(1);
});

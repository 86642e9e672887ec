// The repository sidebar in the real web view (MiniBrowser under Xvfb, driven
// by WebKitWebDriver) on the page's simulated backend, for a repository with
// 10,000 tags and 2,000 remote branches: its first draw (shown again by the
// title bar's toggle, the repository already read) and its redraw after a
// refresh that changed nothing (a "repo-changed" notice; every list arrives
// as new objects with the same content). Run after `npm run build` in
// apps/desktop/ui:
//   node bench/page/sidebar_bench.mjs
// Each figure is the median of BENCH_RUNS runs (default 5), in milliseconds,
// with the least of them beside it (the machine's load shows in the spread);
// the window shows the Changes tab (three changed files) throughout.
// - firstDraw: from the click to the painted frame that shows the sidebar's
//   rows. Floors: oneFrame (the same wait with nothing to draw) and
//   firstDrawSmall (a repository with three branches and one tag: what
//   showing the sidebar costs the rest of the window).
// - sidebarRedraw: the longest frame while the refresh lands with the sidebar
//   shown (refreshShown) less the same with it hidden (refreshHidden), each
//   the median of five refreshes per run, taken in turn.
import { miniBrowser, serve, stopAll, webdriver } from './webview.mjs';

const { By, until } = webdriver;
const RUNS = Number(process.env.BENCH_RUNS || 5);
const PAIRS = 5;
const REPO = '/Users/demo/bench/many-refs';
const SMALL = '/Users/demo/src/corvalent';
const GOALS = { oneFrame: null, firstDrawSmall: null, firstDraw: 50, refreshShown: null, refreshHidden: null, sidebarRedraw: 50 };

// In the page: run `act`, then resolve with the time until `done()` holds and
// the frame that shows it has been laid out and painted (a message posted
// from that frame's animation callback runs after its rendering).
const MEASURE = `
  const [act, done] = [arguments[0], arguments[1]];
  const finish = arguments[arguments.length - 1];
  const check = new Function('return (' + done + ')');
  const t0 = performance.now();
  const painted = () => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => finish(performance.now() - t0);
    requestAnimationFrame(() => ch.port2.postMessage(0));
  };
  const poll = () => (check() ? painted() : requestAnimationFrame(poll));
  new Function(act)();
  // After the page's own microtasks (the view draws in one).
  Promise.resolve().then(() => Promise.resolve()).then(poll);`;

// In the page: send a change notice for the repository and resolve with the
// longest frame until its refresh has been answered and 500 ms have passed.
const REFRESH = `
  const [repo] = arguments;
  const finish = arguments[arguments.length - 1];
  let last = performance.now();
  let longest = 0;
  const end = last + 900;
  const frame = (t) => {
    longest = Math.max(longest, t - last);
    last = t;
    if (t < end) requestAnimationFrame(frame);
    else finish(longest);
  };
  requestAnimationFrame((t) => {
    last = t;
    window.__CORVALENT_MOCK__.emit('repo-changed', repo);
    requestAnimationFrame(frame);
  });`;

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const driver = await miniBrowser();
  await driver.manage().setTimeouts({ script: 120_000 });
  const figures = { oneFrame: [], firstDrawSmall: [], firstDraw: [], refreshShown: [], refreshHidden: [], sidebarRedraw: [] };
  const measure = (act, done) => driver.executeAsyncScript(MEASURE, act, done);
  const toggle = "document.querySelector('.titlebar button[aria-pressed]').click()";
  // Drawn: the rows in view are in the DOM and the Tags section (below 2,000 remote rows) has its full height.
  const drawn =
    "document.querySelectorAll('.sidebar .sb-item').length > 20 && document.querySelector('.sidebar section[aria-label=\"Tags\"] .sb-win') !== null";
  const small = "document.querySelector('.sidebar section[aria-label=\"Tags\"] .sb-row') !== null";
  // The Changes view of these repositories is three rows: the sidebar is most of what is drawn.
  const changesTab = "document.getElementById('tab-changes').click()";
  let rows = 0;
  try {
    for (let run = 0; run < RUNS; run++) {
      // A fresh page each run, so no run starts with an earlier run's layout stored.
      await driver.get(`${base}/`);
      await driver.executeScript('localStorage.clear()');
      await driver.get(`${base}/?repo=${encodeURIComponent(SMALL)}`);
      await driver.wait(async () => await driver.executeScript(`return ${small}`), 20000);
      await driver.executeScript(changesTab);
      await driver.executeScript(toggle);
      await driver.sleep(500);
      figures.firstDrawSmall.push(await measure(toggle, small));
      await driver.executeScript('localStorage.clear()');
      await driver.get(`${base}/?repo=${encodeURIComponent(REPO)}`);
      await driver.wait(until.elementLocated(By.css('main[aria-busy="false"] #tab-changes')), 20000);
      await driver.wait(async () => await driver.executeScript(`return ${drawn}`), 20000);
      await driver.executeScript(changesTab);
      await driver.sleep(500);
      figures.oneFrame.push(await measure('', 'true'));
      rows = await driver.executeScript("return document.querySelectorAll('.sidebar .sb-item').length");
      // Shown and hidden alternate, PAIRS times each, so both meet the same load.
      const shown = [];
      const hidden = [];
      for (let k = 0; k < PAIRS; k++) {
        shown.push(await driver.executeAsyncScript(REFRESH, REPO));
        await driver.executeScript(toggle);
        await driver.sleep(300);
        hidden.push(await driver.executeAsyncScript(REFRESH, REPO));
        await driver.executeScript(toggle);
        await driver.sleep(300);
      }
      figures.refreshShown.push(median(shown));
      figures.refreshHidden.push(median(hidden));
      figures.sidebarRedraw.push(Math.max(0, median(shown) - median(hidden)));
      await driver.executeScript(toggle);
      await driver.sleep(500);
      figures.firstDraw.push(await measure(toggle, drawn));
    }
  } finally {
    await driver.quit().catch(() => {});
    stopAll();
    server.close();
  }
  console.log(
    `Sidebar with 10,000 tags and 2,000 remote branches, ${RUNS} runs, median ms (the simulated backend answers each call after 20 ms; ${rows} sidebar rows in the DOM):`,
  );
  for (const [name, xs] of Object.entries(figures)) {
    const m = median(xs);
    const goal = GOALS[name] === null ? 'baseline   ' : `goal ≤ ${GOALS[name]}  ${m <= GOALS[name] ? 'ok  ' : 'over'}`;
    const least = Math.min(...xs);
    console.log(
      `  ${name.padEnd(14)} ${m.toFixed(1).padStart(8)}  ${goal}  min ${least.toFixed(0).padStart(3)}  [${xs.map((x) => x.toFixed(0)).join(' ')}]`,
    );
  }
}

main().catch((e) => {
  stopAll();
  console.error(e);
  process.exit(1);
});

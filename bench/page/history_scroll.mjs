// History list in the real web view (MiniBrowser under Xvfb, 1,440 x 900) on
// the page's simulated backend with a 1,000,000-row merged log: scrolls
// 20,000 rows a screen per frame, presses End, then jumps to row 700,000
// (found through the find bar, which selects it; closing the bar shows it in
// the whole history). Prints frame times, the most rows in the DOM, the log
// pages read and the time from End's page arriving to its rows being shown,
// beside a baseline of 60 plain rows and a 240 x 1,800 canvas redrawn per
// frame in the same web view.
//
// Run after `npm run build` in apps/desktop/ui: node bench/page/history_scroll.mjs
import { miniBrowser, serve, stopAll, webdriver } from './webview.mjs';

const { By, Key, until } = webdriver;
const ROWS = 1_000_000;
const SCROLL_ROWS = 20_000;
const JUMP_ROW = 700_000;

const BASELINE = `<!doctype html><meta charset="utf-8"><body style="margin:0;font:13px sans-serif">
<div id="s" style="height:100vh;overflow:auto"><div id="h" style="height:30000000px;position:relative">
<div id="b" style="position:absolute;left:0;right:0"><canvas id="c" style="position:absolute;left:0;top:0"></canvas></div></div></div>
<script>
const b = document.getElementById('b'), c = document.getElementById('c'), s = document.getElementById('s');
c.width = 240; c.height = 1800; c.style.width = '240px'; c.style.height = '1800px';
const ctx = c.getContext('2d');
window.frame = (n) => {
  b.replaceChildren(c);
  for (let i = 0; i < 60; i++) {
    const r = document.createElement('div');
    r.style.cssText = 'height:30px;display:flex;gap:12px;padding-left:250px;align-items:center';
    for (const t of ['Commit ' + (n + i), 'Ada Demo', '3 hours ago', 'abcdef0']) {
      const x = document.createElement('span'); x.textContent = t; r.append(x);
    }
    b.append(r);
  }
  ctx.clearRect(0, 0, 240, 1800); ctx.lineWidth = 2; ctx.strokeStyle = '#22b8a7';
  for (let i = 0; i < 60; i++) { ctx.beginPath(); ctx.moveTo(16, i * 30); ctx.lineTo(16, i * 30 + 30); ctx.stroke();
    ctx.beginPath(); ctx.arc(16, i * 30 + 15, 4.5, 0, 7); ctx.fillStyle = '#22b8a7'; ctx.fill(); }
  b.style.top = s.scrollTop + 'px';
};
</script>`;

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const ms = (x) => `${x.toFixed(1)} ms`;

async function main() {
  const server = await serve({ '/baseline': BASELINE });
  const base = `http://127.0.0.1:${server.address().port}`;
  const driver = await miniBrowser();
  try {
    await driver.manage().window().setRect({ width: 1440, height: 900 });
    await driver.manage().setTimeouts({ script: 300_000 });

    // Baseline: 60 plain rows and the canvas, redrawn every frame.
    await driver.get(`${base}/baseline`);
    const baseline = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const s = document.getElementById('s'); const times = []; let last = 0, n = 0;
      const step = (t) => { if (last) times.push(t - last); last = t;
        s.scrollTop += 810; window.frame(n += 27); if (times.length < 600) requestAnimationFrame(step); else done(times); };
      requestAnimationFrame(step);`);

    await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/huge')}`);
    await driver.wait(until.elementLocated(By.css('#commit-0:not(.ph)')), 20000);
    const scroll = await driver.executeAsyncScript(`
      const [rows, done] = [arguments[0], arguments[arguments.length - 1]];
      const s = document.querySelector('.hist-scroll');
      const cap = 2 ** 24, vh = s.clientHeight;
      const k = Math.max(1, (rows * 30 - vh) / (cap - vh));
      const perFrame = (vh - 60) / k;
      const frames = Math.ceil(${SCROLL_ROWS} / Math.floor((vh - 60) / 30));
      const times = []; let last = 0, most = 0;
      const step = (t) => { if (last) times.push(t - last); last = t;
        most = Math.max(most, document.querySelectorAll('#history-list .row').length);
        if (times.length < frames) { s.scrollTop += perFrame; requestAnimationFrame(step); }
        else setTimeout(() => done({ times, most, visible: Math.ceil(vh / 30) + 1 }), 400); };
      requestAnimationFrame(step);`, ROWS);

    // End: from the last page's reply to its rows being on screen.
    await driver.findElement(By.css('#history-list')).sendKeys(Key.END);
    const end = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const poll = () => { const row = document.querySelector('#commit-${ROWS - 1}:not(.ph)');
        if (!row) return requestAnimationFrame(poll);
        const page = window.__CORVALENT_MOCK__.pages.find((p) => p.offset === ${Math.floor((ROWS - 1) / 200) * 200});
        done(performance.now() - page.at); };
      poll();`);

    // The jump: the find bar selects the commit; closing it shows the whole history there.
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__CORVALENT_MOCK__.emit('menu', 'find');
      setTimeout(() => done(null), 200);`);
    const hash = await driver.executeScript(`
      const n = ${JUMP_ROW} + 1; const hex = (x) => (x * 2654435761 % 4294967296).toString(16).padStart(8, '0');
      return (hex(n) + hex(n + 7)).slice(0, 10);`);
    await driver.findElement(By.css('#find-text')).sendKeys(hash);
    await driver.wait(async () => (await driver.executeScript(`return document.querySelector('#commit-${JUMP_ROW}:not(.ph)') !== null`)), 20000);
    const jump = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1]; const t0 = performance.now();
      document.getElementById('find-text').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      const poll = () => { const row = document.querySelector('#commit-${JUMP_ROW}:not(.ph)');
        const list = document.querySelector('#history-list');
        if (!row || list.getAttribute('aria-label') !== 'Commits') return requestAnimationFrame(poll);
        done(performance.now() - t0); };
      poll();`);

    const after = await driver.executeScript(`
      const pages = window.__CORVALENT_MOCK__.pages.map((p) => p.offset);
      const twice = [...new Set(pages.filter((p, i) => pages.indexOf(p) !== i))];
      return { pages: pages.length, distinct: new Set(pages).size, twice,
        heap: performance.memory ? performance.memory.usedJSHeapSize : null,
        rows: document.querySelectorAll('#history-list .row').length };`);

    const p95Goal = 1.5 * pct(baseline, 95);
    console.log(`baseline (60 rows + 240x1800 canvas per frame): p50 ${ms(pct(baseline, 50))}, p95 ${ms(pct(baseline, 95))}`);
    console.log(`scroll ${SCROLL_ROWS} rows of ${ROWS}: p50 ${ms(pct(scroll.times, 50))}, p95 ${ms(pct(scroll.times, 95))} (goal ≤ ${ms(p95Goal)})`);
    console.log(`rows in the DOM at most: ${scroll.most} (rows that can touch the view ${scroll.visible}, + 24 = ${scroll.visible + 24})`);
    console.log(`End: rows shown ${ms(end)} after the last page arrived (goal ≤ 300 ms)`);
    console.log(`jump to row ${JUMP_ROW}: rows shown ${ms(jump)} after closing the find bar`);
    console.log(`log_page calls: ${after.pages} for ${after.distinct} distinct pages (read twice: offsets ${after.twice.join(', ') || 'none'}); rows in the DOM now ${after.rows}`);
    console.log(`JS heap after: ${after.heap === null ? 'not reported by this web view' : `${(after.heap / 1048576).toFixed(1)} MiB`}`);
  } finally {
    await driver.quit().catch(() => {});
    stopAll();
    server.close();
  }
}

main().catch((e) => {
  console.error(e);
  stopAll();
  process.exit(1);
});

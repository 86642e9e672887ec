// The built page in the real web view: WebKitWebDriver drives MiniBrowser
// under Xvfb, the page is served from dist/ on 127.0.0.1 and runs on its
// simulated backend. Run after `npm run build`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By, Key, Origin } from 'selenium-webdriver';
import { WAIT_MS, poll, scaled } from '../../../../tests/e2e/lib/wait.mjs';

const dist = fileURLToPath(new URL('../dist', import.meta.url));
const MINIBROWSER = [
  process.env.CORVALENT_MINIBROWSER,
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
].find((p) => p && existsSync(p));
// The policy the program sends with its pages, and a report address so that
// any violation reaches this test.
const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; report-uri /csp-report";
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

const requested = [];
const violations = [];
const children = [];
let server;
let driver;
let base;

function serve() {
  return new Promise((resolve) => {
    server = createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname === '/csp-report') {
        let body = '';
        req.on('data', (c) => (body += c));
        req.on('end', () => {
          violations.push(body);
          res.end();
        });
        return;
      }
      requested.push(url.pathname);
      let path = normalize(join(dist, url.pathname));
      if (!path.startsWith(dist) || !existsSync(path) || url.pathname === '/') path = join(dist, 'index.html');
      const headers = { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' };
      if (path.endsWith('.html')) headers['Content-Security-Policy'] = POLICY;
      res.writeHead(200, headers);
      res.end(readFileSync(path));
    });
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function start(cmd, args, env = process.env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  return child;
}

/** Starts Xvfb on a free display and resolves with its number. */
function xvfb() {
  return new Promise((resolve, reject) => {
    const child = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp']);
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** Polls `check` until it returns something truthy; a failure names `what` and `seen()` (else what `check` gave). */
const waitUntil = (what, check, seen = null) => poll(check, { message: what, seen });

/** What a failed wait in the page reports: where it is, whether it booted, its notifications. */
const pageState = (d) =>
  d.executeScript(`return {
    url: location.href,
    busy: document.querySelector('main')?.getAttribute('aria-busy') ?? null,
    toasts: [...document.querySelectorAll('.toasts .toast')].map((t) => t.textContent),
    tab: document.querySelector('[role="tab"][aria-selected="true"]')?.id ?? null,
  }`);

/** The first element matching `css` in `d`'s page, waiting for one. */
const located = (css, d = driver) =>
  waitUntil(`an element ${css}`, async () => (await d.findElements(By.css(css)))[0], () => pageState(d));

/** Waits until `script` (a page expression) is true, reporting the page on a hang. */
const holds = (what, script) => waitUntil(what, () => driver.executeScript(`return ${script}`), () => pageState(driver));

async function waitForDriver(port) {
  await waitUntil(`WebKitWebDriver to answer on port ${port}`, async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok);
}

let display;

/** A driven MiniBrowser whose GTK theme (and so the system appearance) is `gtkTheme`. */
async function browser(gtkTheme) {
  const driverPort = await freePort();
  const env = { ...process.env, DISPLAY: `:${display}`, GTK_THEME: gtkTheme, NO_AT_BRIDGE: '1' };
  start('WebKitWebDriver', [`--port=${driverPort}`, '--host=127.0.0.1'], env);
  await waitForDriver(driverPort);
  const d = await new Builder()
    .usingServer(`http://127.0.0.1:${driverPort}`)
    .withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
    })
    .build();
  // Scripts that wait in the page (fonts, frames) may take as long as any wait.
  await d.manage().setTimeouts({ script: scaled(WAIT_MS) });
  return d;
}

before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is missing: run npm run build first');
  assert.ok(MINIBROWSER, 'MiniBrowser is missing: install webkit2gtk-driver (scripts/setup)');
  const port = await serve();
  base = `http://127.0.0.1:${port}`;
  display = await xvfb();
  driver = await browser('Adwaita');
});

after(async () => {
  await driver?.quit().catch(() => {});
  for (const c of children.reverse()) c.kill();
  server?.close();
});

const booted = (d = driver) => located('main[aria-busy="false"]', d);

test('starts on the simulated backend with the theme and fonts applied', async () => {
  await driver.get(`${base}/`);
  await booted();
  assert.equal(await driver.findElement(By.css('.empty h1')).getText(), 'Open a repository');
  assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'light');
  assert.ok(requested.some((p) => /^\/assets\/mock-[\w-]{8}\.js$/.test(p)), 'the simulated backend was loaded');
  await located('.list .li .sub.mono');
  const families = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => done([...document.fonts]
      .filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, ''))));`);
  assert.ok(families.includes('Geist Variable'), `interface font loaded (${families})`);
  assert.ok(families.includes('Intel One Mono'), `code font loaded (${families})`);
});

test('opens the repository the address names, as a tab with its path shortened', async () => {
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/corvalent/src')}`);
  await booted();
  const tab = await located('.rt.on .rt-open');
  assert.equal(await tab.findElement(By.css('.rt-name')).getAttribute('textContent'), 'corvalent');
  assert.equal(await tab.getAttribute('title'), '~/src/corvalent');
});

test('a failed open is a toast whose text stays text', async () => {
  const bad = '/tmp/<img src=x onerror=alert(1)>';
  await driver.get(`${base}/?repo=${encodeURIComponent(bad)}`);
  await booted();
  const alert = await located('.toast.error');
  assert.match(await alert.getText(), /^Couldn't open \/tmp\/<img src=x onerror=alert\(1\)>\. /);
  assert.equal((await driver.findElements(By.css('.toasts img'))).length, 0);
});

test('a dragged sidebar width and the tabs survive a reload; shortcuts act outside the shell', async () => {
  await driver.get(`${base}/`);
  await booted();
  await driver.executeScript('localStorage.clear()');
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/website')}`);
  await booted();
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/corvalent')}`);
  await booted();
  await located('.side-col');
  const sideWidth = () => driver.executeScript("return document.querySelector('.side-col').getBoundingClientRect().width");
  const before = await sideWidth();
  const handle = await driver.findElement(By.css('.resizer.right'));
  await driver
    .actions()
    .move({ origin: handle })
    .press()
    .move({ origin: Origin.POINTER, x: 60, y: 0, duration: 100 })
    .release()
    .perform();
  const dragged = await sideWidth();
  assert.ok(Math.abs(dragged - (before + 60)) <= 2, `dragged from ${before} to ${dragged}`);

  await driver.get(`${base}/`);
  await booted();
  await located('.rt.on');
  const names = await driver.executeScript(
    "return [...document.querySelectorAll('.rt-name')].map((e) => e.textContent)",
  );
  assert.deepEqual(names, ['website', 'corvalent']);
  assert.ok(Math.abs((await sideWidth()) - dragged) <= 1, 'the width was kept');

  await driver.executeScript('document.activeElement.blur()');
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('s').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
  await holds('the sidebar hidden', "document.querySelectorAll('.side-col').length === 0");
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.PAGE_DOWN).keyUp(Key.CONTROL).perform();
  await waitUntil(
    'the website tab selected',
    () => driver.executeScript("return [...document.querySelectorAll('.rt.on .rt-name')].map((e) => e.textContent).join() === 'website'"),
    () => driver.executeScript("return { selected: [...document.querySelectorAll('.rt.on .rt-name')].map((e) => e.textContent) }"),
  );
});

test('the Changes view draws only the rows in view of 20,000 files and keeps the selected one in view', async () => {
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/bench/many-files')}`);
  await booted();
  await (await located('#tab-changes')).click();
  await located('.cf-list');
  await located('#cf-0');
  // Counted and read in the page: rows come and go as the list redraws, so
  // element handles held across a redraw go stale.
  const drawn = () => driver.executeScript("return document.querySelectorAll('.cf-row').length");
  const active = () => driver.executeScript("return document.querySelector('.cf-list')?.getAttribute('aria-activedescendant')");
  assert.ok((await drawn()) < 200, `${await drawn()} rows drawn`);
  await driver.executeScript("document.querySelector('.cf-list').focus()");
  await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  await waitUntil('cf-1 active', async () => (await active()) === 'cf-1', async () => ({ active: await active() }));
  for (let i = 0; i < 40; i++) await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  await waitUntil('cf-41 active', async () => (await active()) === 'cf-41', async () => ({ active: await active() }));
  const inView = await driver.executeScript(`
    const l = document.querySelector('.cf-list').getBoundingClientRect();
    const r = document.getElementById('cf-41')?.getBoundingClientRect();
    return !!r && r.top >= l.top - 1 && r.bottom <= l.bottom + 1;`);
  assert.ok(inView, 'the selected row is scrolled into view');
  assert.ok((await drawn()) < 200, 'still only the rows in view');
});

test('a long diff draws the lines near the view, and a 2 MB line is whole and wraps as one text', async () => {
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/bench/many-files')}`);
  await booted();
  await (await located('#tab-changes')).click();
  await located('#cf-0');
  const pick = (path) =>
    driver.executeScript(`
      const l = document.querySelector('.cf-list');
      l.scrollTop = l.scrollHeight;
      return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
        [...document.querySelectorAll('.cf-row')].find((r) => r.title === ${JSON.stringify(path)}).click();
        done();
      })));`);
  const lastLine = (n) => `[...document.querySelectorAll('.pane-body .dl .code')].some((c) => c.textContent.endsWith('line ${n} of the long file'))`;

  await pick('big.txt');
  await holds('line 1 of big.txt drawn', lastLine(1));
  const top = await driver.executeScript(
    "return { drawn: document.querySelectorAll('.pane-body .dl').length, height: document.querySelector('.pane-body').scrollHeight }",
  );
  assert.ok(top.drawn < 300, `${top.drawn} lines drawn`);
  assert.ok(top.height >= 5000 * 20, `the body is ${top.height} px tall`);
  await driver.executeScript("const b = document.querySelector('.pane-body'); b.scrollTop = b.scrollHeight;");
  await holds('line 5000 of big.txt drawn', lastLine(5000));
  const end = await driver.executeScript(`
    const b = document.querySelector('.pane-body').getBoundingClientRect();
    const last = [...document.querySelectorAll('.pane-body .dl')].at(-1).getBoundingClientRect();
    return { bottom: last.bottom - b.bottom, drawn: document.querySelectorAll('.pane-body .dl').length };`);
  assert.ok(Math.abs(end.bottom) <= 1, `the last line ends ${end.bottom} px from the bottom`);
  assert.ok(end.drawn < 300, `${end.drawn} lines drawn at the end`);

  await pick('bundle.min.js');
  await holds('the long line of bundle.min.js drawn', "document.querySelector('.pane-body .dl.long') !== null");
  const long = await driver.executeScript(`return (async () => {
    const code = document.querySelector('.pane-body .dl.long .code');
    const segs = [...code.querySelectorAll('.dseg')];
    // Where the last character of one segment and the first of the next are drawn.
    const at = (node, i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getClientRects()[0]; };
    const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const joins = [];
    for (const k of [0, 1, segs.length - 2]) {
      // Segments out of view are not laid out: bring the join into view first.
      const pane = document.querySelector('.pane-body');
      pane.scrollTop += segs[k + 1].getBoundingClientRect().top - pane.getBoundingClientRect().top - pane.clientHeight / 2;
      await frames();
      const a = segs[k].lastChild, b = segs[k + 1].firstChild;
      const x = at(a, a.length - 1), y = at(b, 0);
      joins.push({ down: y.top - x.top, fromRight: code.getBoundingClientRect().right - x.right, width: x.width, y: y.left - segs[k + 1].getBoundingClientRect().left });
    }
    return { length: code.textContent.length, segs: segs.length, joins, coloured: segs[0].querySelectorAll('.tok-k').length, colouredLater: segs.slice(1).some((s) => s.children.length > 0) };
  })();`);
  assert.equal(long.length, 1 + 8 * 262144, 'the mark and all of the line');
  assert.ok(long.segs > 100, `${long.segs} segments`);
  assert.ok(long.coloured > 0 && !long.colouredLater, 'only the start is coloured');
  // Each segment ends a full row and the next one starts the row below, as the unbroken text would wrap.
  for (const j of long.joins) {
    assert.equal(j.down, 20, JSON.stringify(j));
    assert.ok(j.fromRight < j.width, JSON.stringify(j));
    assert.ok(Math.abs(j.y) < 1, JSON.stringify(j));
  }
});

test('a dark system starts the page dark', async () => {
  const dark = await browser('Adwaita:dark');
  try {
    await dark.get(`${base}/`);
    await booted(dark);
    assert.equal(await dark.executeScript('return document.documentElement.dataset.theme'), 'dark');
  } finally {
    await dark.quit().catch(() => {});
  }
});

test('History: End on a 1,500-commit log with merges reaches the root commit; the find menu event focuses the find field', async () => {
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/graph')}`);
  await booted();
  const list = await located('#history-list');
  await located('#commit-0:not(.ph)');
  await list.click();
  await driver.actions().sendKeys(Key.END).perform();
  const root = await located('#commit-1499:not(.ph)');
  assert.match(await root.getAttribute('class'), /\bon\b/);
  // The root row lies wholly inside the scrolling view.
  const inside = await driver.executeScript(`
    const row = document.getElementById('commit-1499').getBoundingClientRect();
    const view = document.querySelector('.hist-scroll').getBoundingClientRect();
    return row.top >= view.top && row.bottom <= view.bottom + 0.5;`);
  assert.ok(inside, 'the root commit is in view');
  const rendered = await driver.executeScript("return document.querySelectorAll('#history-list .row').length");
  assert.ok(rendered < 80, `only a window of rows is rendered (${rendered})`);
  await located('.inspector .insp-facts');
  assert.equal(await driver.findElement(By.css('.inspector .insp-facts')).getText().then((t) => t.includes('none, this is the first commit')), true);

  await driver.executeScript("window.__CORVALENT_MOCK__.emit('menu', 'find')");
  await holds('the find field focused', "document.activeElement?.id === 'find-text'");
});

/** The box of the first element matching `css`, as plain numbers, or null. */
const boxOf = (css) =>
  driver.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };`,
    css,
  );
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test('a disabled control looks disabled and says why: Fetch, Pull and Push without a remote, Commit and Open', async () => {
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/scratch')}`);
  await booted();
  await located('.toolbar .tool');
  const look = (label) =>
    driver.executeScript(
      `const b = [...document.querySelectorAll('.toolbar .tool')].find((x) => x.getAttribute('aria-label') === arguments[0]);
       const c = getComputedStyle(b);
       return { disabled: b.disabled, opacity: Number(c.opacity), cursor: c.cursor, title: b.title };`,
      label,
    );
  const enabled = await look('Branch');
  assert.equal(enabled.disabled, false);
  for (const label of ['Fetch', 'Pull', 'Push']) {
    const l = await look(label);
    assert.equal(l.disabled, true, label);
    assert.ok(l.opacity < enabled.opacity, `${label} is faded: ${JSON.stringify(l)}`);
    assert.notEqual(l.cursor, 'pointer', label);
    assert.match(l.title, /no remote/, label);
  }

  // Commit with nothing staged and no message: faded, its reason beside it.
  await (await located('#tab-changes')).click();
  const commit = await located('.commit-foot .btn.primary');
  assert.equal(await commit.isEnabled(), false);
  const why = await driver.executeScript(`
    const b = document.querySelector('.commit-foot .btn.primary');
    const w = document.getElementById(b.getAttribute('aria-describedby'));
    const r = w.getBoundingClientRect();
    return { text: w.textContent, width: r.width, opacity: Number(getComputedStyle(b).opacity) };`);
  assert.ok(why.opacity < 1, `Commit is faded (${why.opacity})`);
  assert.ok(why.width > 0 && /first\.$/.test(why.text), JSON.stringify(why));

  // The Open sheet's button while the location is blank.
  await driver.executeScript("window.__CORVALENT_MOCK__.emit('menu', 'open')");
  const open = await located('.sheet-foot .btn.primary');
  await driver.executeScript("const i = document.querySelector('.sheet input'); if (i) i.value = '';");
  if (await open.isEnabled()) {
    await driver.executeScript("document.querySelector('.sheet input').select()");
    await driver.actions().sendKeys(Key.BACK_SPACE).perform();
  }
  await holds('Open disabled', "document.querySelector('.sheet-foot .btn.primary').disabled");
  const o = await driver.executeScript(
    "const b = document.querySelector('.sheet-foot .btn.primary'); return { opacity: Number(getComputedStyle(b).opacity), title: b.title };",
  );
  assert.ok(o.opacity < 1 && o.title !== '', JSON.stringify(o));
  // The SSH note is one sentence beside its icon, not columns.
  const note = await driver.executeScript(
    "return [...document.querySelectorAll('.sheet .note')].map((n) => [...n.children].filter((c) => c.tagName !== 'svg').length)",
  );
  assert.ok(note.every((n) => n === 1), JSON.stringify(note));
  await driver.actions().sendKeys(Key.ESCAPE).perform();
});

test('every icon in the window draws its line in the colour of its control, at its own size', async () => {
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/corvalent')}`);
  await booted();
  await located('.toolbar .tool svg.i');
  const icons = await driver.executeScript(`
    return [...document.querySelectorAll('svg.i')].filter((s) => s.getClientRects().length > 0).map((s) => {
      const p = s.querySelector('path');
      const c = p && getComputedStyle(p);
      const r = s.getBoundingClientRect();
      const box = p ? p.getBBox() : { width: 0, height: 0 };
      return {
        where: (s.closest('[aria-label]') ?? s.parentElement).getAttribute('aria-label') ?? s.parentElement.className,
        colour: getComputedStyle(s).color,
        stroke: c?.stroke, fill: c?.fill, width: c?.strokeWidth, cap: c?.strokeLinecap, join: c?.strokeLinejoin,
        size: [r.width, r.height],
        drawn: box.width > 0 || box.height > 0,
      };
    });`);
  assert.ok(icons.length > 0, 'the window shows icons');
  for (const i of icons) {
    const what = JSON.stringify(i);
    assert.equal(i.stroke, i.colour, what);
    assert.equal(i.fill, 'none', what);
    assert.equal(i.width, '1.5px', what);
    assert.equal(i.cap, 'round', what);
    assert.equal(i.join, 'round', what);
    assert.ok(i.drawn, what);
    assert.ok(i.size[0] === i.size[1] && i.size[0] >= 10 && i.size[0] <= 15, what);
  }
});

test('every tab stays reachable: 19 tabs scroll by wheel and arrows, the selected one and "+" in view', async () => {
  await driver.get(`${base}/`);
  await booted();
  const many = Array.from({ length: 18 }, (_, i) => `/Users/demo/src/project-${String(i).padStart(2, '0')}`);
  await driver.executeScript("localStorage.setItem('corvalent-tabs:main', JSON.stringify(arguments[0]))", many);
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/corvalent')}`);
  await booted();
  await located('.rt.on');
  await holds('19 tabs', "document.querySelectorAll('.rt').length === 19");
  const inside = (css) =>
    driver.executeScript(
      `const s = document.querySelector('.repo-tabs').getBoundingClientRect();
       const t = document.querySelector(arguments[0]).getBoundingClientRect();
       const page = document.documentElement.clientWidth;
       const inPage = t.left >= 0 && t.right <= page + 0.5;
       return { inStrip: inPage && t.left >= s.left - 0.5 && t.right <= s.right + 0.5, inPage, t: [t.left, t.right], s: [s.left, s.right], page };`,
      css,
    );
  await waitUntil('the selected tab in the strip', async () => (await inside('.rt.on')).inStrip, () => inside('.rt.on'));
  assert.ok((await inside('.rt-add')).inPage, '"+" is in the page');
  const scroll = () => driver.executeScript("return document.querySelector('.rt-list').scrollLeft");
  const end = await scroll();
  assert.ok(end > 0, 'the strip is scrolled to the selected (last) tab');
  // The wheel scrolls it back; the left arrow too.
  const list = await driver.findElement(By.css('.rt-list'));
  await driver.actions().scroll(0, 0, 0, -600, list).perform();
  await waitUntil('the wheel to scroll the strip', async () => (await scroll()) < end, async () => ({ scrollLeft: await scroll() }));
  await driver.actions().scroll(0, 0, 0, 2000, list).perform();
  await waitUntil('the wheel to scroll it back', async () => (await scroll()) >= end - 1, async () => ({ scrollLeft: await scroll() }));
  await (await located('.rt-scroll[aria-label="Scroll tabs left"]')).click();
  await waitUntil('the arrow to scroll the strip', async () => (await scroll()) < end, async () => ({ scrollLeft: await scroll() }));
  await driver.executeScript("localStorage.removeItem('corvalent-tabs:main')");
});

test('History: the sticky header is opaque, a commit with many labels keeps its summary, no tooltip title over an open menu', async () => {
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/corvalent')}`);
  await booted();
  await (await located('#tab-history')).click();
  const list = await located('#history-list');
  await located('#commit-0:not(.ph)');
  const bg = await driver.executeScript("return getComputedStyle(document.querySelector('.hist-header')).backgroundColor");
  const alpha = /rgba\([^)]*,\s*([\d.]+)\)/.exec(bg);
  assert.ok(bg !== 'transparent' && (!alpha || Number(alpha[1]) === 1), `the header's background is ${bg}`);

  // Six labels on one row, at the narrowest window the page supports.
  const summary = await driver.executeScript(`
    const row = document.querySelector('#commit-0 .c-desc');
    const ref = row.querySelector('.ref');
    if (ref) for (let i = 0; i < 6; i++) row.insertBefore(ref.cloneNode(true), ref);
    const s = row.querySelector('.summary');
    return { summary: s.getBoundingClientRect().width, desc: row.getBoundingClientRect().width, refs: row.querySelectorAll('.ref').length };`);
  assert.ok(summary.refs >= 4, JSON.stringify(summary));
  assert.ok(summary.summary >= Math.min(120, summary.desc) - 1, JSON.stringify(summary));

  await list.click();
  const row = await located('#commit-2:not(.ph) .summary');
  await driver.actions().contextClick(row).perform();
  const menu = await located('.menu');
  // The web view draws the tooltip of what the pointer was over: it and its ancestors have none while the menu is open.
  const titled = await driver.executeScript(`
    const out = [];
    for (let el = document.querySelector('#commit-2 .summary'); el; el = el.parentElement) if (el.hasAttribute('title')) out.push(el.className);
    return out;`);
  assert.deepEqual(titled, [], 'no tooltip under the menu');
  assert.ok(await menu.isDisplayed());
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await holds('the titles back', "document.querySelector('#commit-2 .summary').hasAttribute('title')");

  // The find bar's empty date fields draw no date.
  await driver.executeScript("window.__CORVALENT_MOCK__.emit('menu', 'find')");
  await located('.find-date input');
  const dates = await driver.executeScript(
    "return [...document.querySelectorAll('.find-date input')].map((i) => ({ value: i.value, color: getComputedStyle(i).color }))",
  );
  assert.equal(dates.length, 2);
  for (const d of dates) assert.ok(d.value === '' && /rgba\(.*,\s*0\)|transparent/.test(d.color), JSON.stringify(d));
});

test('the conflict resolver: a notice never covers its buttons', async () => {
  await driver.get(`${base}/?repo=${encodeURIComponent('/Users/demo/src/merging')}`);
  await booted();
  await (await located('#tab-changes')).click();
  await (await located('.cf-row[title="src/app.ts"]')).click();
  await located('.resolver-foot .btn.primary');
  await driver.executeScript("window.__CORVALENT_MOCK__.emit('launch-notice', 'A notice long enough to wrap onto a second line of the toast, so that it stands tall beside the resolver.')");
  await located('.toasts .toast');
  const boxes = await driver.executeScript(`
    const b = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    return { toasts: [...document.querySelectorAll('.toasts .toast')].map(b), buttons: [...document.querySelectorAll('.resolver-foot button')].map(b) };`);
  for (const t of boxes.toasts) for (const btn of boxes.buttons) assert.ok(!overlap(t, btn), JSON.stringify({ t, btn }));
  const continueBox = await boxOf('.resolver-foot');
  assert.ok(continueBox && continueBox.width > 0);
});

test('the page breaks none of the content security policy', async () => {
  // A violation made on purpose, last: once its report is in, the reports of
  // everything before it are too.
  await driver.executeScript("new Image().src = 'http://127.0.0.1:9/marker.png'");
  const marker = (r) => r.includes('marker.png');
  await waitUntil('the report of the marker violation', () => violations.some(marker), () => ({ reports: violations }));
  assert.deepEqual(violations.filter((r) => !marker(r)), []);
});

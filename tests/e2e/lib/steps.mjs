// Steps several journeys share: the history's rows and commit menu, the
// Changes list's rows, the notifications, the view tabs and the page's place
// on the screen (for xdotool). Built on the Program helpers only.
import assert from 'node:assert/strict';
import { By, Key } from './program.mjs';

const ROWS = '.history .row[id^="commit-"]:not(.ph)';

/** What a failed wait for a history row reports: the loaded rows' summaries. */
const SUMMARIES = (css) => [...document.querySelectorAll(`${css} .summary`)].map((e) => e.textContent);

/** The Changes row titled `title` in the group whose heading starts with `group`. */
export function changeRow(app, group, title) {
  return app.waitFor(
    (g, t) => {
      let inside = false;
      for (const el of document.querySelectorAll('.cf-list .cf-head, .cf-list .cf-row')) {
        if (el.classList.contains('cf-head')) inside = (el.querySelector('.grow')?.textContent ?? '').startsWith(g);
        else if (inside && el.title === t) return el;
      }
      return null;
    },
    { args: [group, title], message: `the row ${title} under ${group}` },
  );
}

/** Waits until the history shows `n` loaded rows (or, without `n`, any). */
export function historyRows(app, n, { timeout } = {}) {
  return app.waitFor((css, want) => {
    const got = document.querySelectorAll(css).length;
    return want === null ? got > 0 : got === want;
  }, {
    timeout,
    args: [ROWS, n ?? null],
    message: n == null ? 'history rows' : `${n} history rows`,
    seen: (css) => ({ rows: document.querySelectorAll(css).length, tab: document.querySelector('[id^="tab-"][aria-selected="true"]')?.id ?? null }),
  });
}

/** The history rows' summaries, top first. */
export function summaries(app) {
  return app.texts(`${ROWS} .summary`);
}

/** The history row whose summary is exactly `summary`. */
export async function rowBySummary(app, summary) {
  await app.waitFor((css, s) => [...document.querySelectorAll(css)].some((r) => r.querySelector('.summary')?.textContent === s), {
    args: [ROWS, summary],
    message: `the history row "${summary}"`,
    seen: SUMMARIES,
  });
  for (const row of await app.wd.findElements(By.css(ROWS))) {
    const s = await row.findElement(By.css('.summary'));
    if ((await s.getAttribute('textContent')) === summary) return row;
  }
  throw new Error(`the history row "${summary}" went away`);
}

/**
 * Opens the commit menu of the history row with `summary` from the keyboard
 * (a click selects the row, Shift+F10 opens its menu) and picks the item
 * labelled exactly `item`. Not a right click: WebKitWebDriver keeps the right
 * button marked as held after one, which turns every later drag into a chord.
 */
export async function commitMenu(app, summary, item) {
  const row = await rowBySummary(app, summary);
  await row.click();
  await app.waitFor((s) => document.querySelector('.history .row.on .summary')?.textContent === s, {
    args: [summary],
    message: `the row "${summary}" selected`,
    seen: () => ({ selected: document.querySelector('.history .row.on .summary')?.textContent ?? null }),
  });
  await app.wd.actions({ async: true }).keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
  await menuItem(app, item);
}

/** Clicks the open context menu's item labelled exactly `label`. */
export async function menuItem(app, label) {
  await app.waitFor(
    (l) => [...document.querySelectorAll('.menu [role^="menuitem"]')].some((e) => e.textContent === l && !e.getAttribute('aria-disabled')),
    {
      args: [label],
      message: `the enabled menu item "${label}"`,
      seen: () =>
        [...document.querySelectorAll('.menu [role^="menuitem"]')].map((e) => `${e.textContent}${e.getAttribute('aria-disabled') ? ' (disabled)' : ''}`),
    },
  );
  for (const e of await app.wd.findElements(By.css('.menu [role^="menuitem"]'))) {
    if ((await e.getAttribute('textContent')) === label) {
      await e.click();
      return;
    }
  }
  throw new Error(`the menu item "${label}" went away`);
}

/** Waits for a notification whose text contains `text`; returns its whole text and kind. */
export function toast(app, text, { timeout } = {}) {
  return app.waitFor(
    (t) => {
      for (const e of document.querySelectorAll('.toasts .toast')) {
        const s = e.querySelector('.toast-t')?.textContent ?? '';
        if (s.includes(t)) return { text: s, error: e.classList.contains('error') };
      }
      return null;
    },
    {
      timeout,
      args: [text],
      message: `the notification "${text}"`,
      seen: () => [...document.querySelectorAll('.toasts .toast')].map((e) => e.textContent),
    },
  );
}

/** Waits until the view tab `id` (changes, history, worktrees) is the selected one. */
export function onTab(app, id) {
  return app.waitFor((t) => document.getElementById(`tab-${t}`)?.getAttribute('aria-selected') === 'true', {
    args: [id],
    message: `the ${id} tab`,
    seen: () => document.querySelector('[id^="tab-"][aria-selected="true"]')?.id ?? null,
  });
}

/** The button whose text is exactly `label` inside `css` (first match), waiting until it is enabled. */
export async function button(app, css, label, { timeout } = {}) {
  await app.waitFor(
    (c, l) => [...document.querySelectorAll(`${c} button`)].some((b) => b.textContent.trim() === l && !b.disabled),
    {
      timeout,
      args: [css, label],
      message: `the enabled button "${label}" in ${css}`,
      seen: (c) => [...document.querySelectorAll(`${c} button`)].map((b) => `${b.textContent.trim()}${b.disabled ? ' (disabled)' : ''}`),
    },
  );
  for (const b of await app.wd.findElements(By.css(`${css} button`))) {
    if ((await b.getAttribute('textContent')).trim() === label && (await b.isEnabled())) return b;
  }
  throw new Error(`the button "${label}" in ${css} went away`);
}

/** Dismisses every notification on show, as a user clears them out of the way. */
export async function dismissToasts(app) {
  // A notice that leaves on its own while the driver lists them makes the
  // listing fail as stale: list the ones still there again.
  let buttons;
  for (;;) {
    try {
      buttons = await app.wd.findElements(By.css('.toasts .toast button[aria-label="Dismiss"]'));
      break;
    } catch (e) {
      if (e.name !== 'StaleElementReferenceError') throw e;
    }
  }
  for (const b of buttons) {
    await b.click().catch(() => {});
  }
  await app.waitFor(() => document.querySelectorAll('.toasts .toast').length === 0, {
    message: 'the notifications to go',
    seen: () => [...document.querySelectorAll('.toasts .toast')].map((e) => e.textContent),
  });
}

/** The X window of the program's first window and where the page starts in it. */
export async function pageOrigin(app) {
  const win = app.windows()[0];
  assert.ok(win, 'a visible window');
  // The window's own area on the screen, inside the window manager's frame
  // (xdotool's position adds the frame's extents to it).
  const info = app.display.run('xwininfo', ['-id', win]);
  const field = (name) => Number(new RegExp(`${name}:\\s*(-?\\d+)`).exec(info)[1]);
  // The page fills the window below the menu bar.
  const { innerW, innerH } = await app.eval(() => ({ innerW: window.innerWidth, innerH: window.innerHeight }));
  return {
    win,
    x: field('Absolute upper-left X') + field('Width') - innerW,
    y: field('Absolute upper-left Y') + field('Height') - innerH,
  };
}

/**
 * Stages a new file `name` from outside, waits for the Changes list to show
 * it, then types `message` into the commit box at 5 ms a key, as a fast
 * typist does (the keys go through the X server, not WebDriver).
 */
export async function stageAndType(app, repo, name, message) {
  repo.write({ [name]: `${name}\n` });
  repo.git('add', name);
  await app.waitFor((n) => [...document.querySelectorAll('.cf-row')].some((r) => r.textContent.includes(n)), {
    message: `${name} listed as staged`,
    args: [name],
  });
  await app.click('textarea.commit-msg');
  await app.waitFor(() => document.activeElement?.classList.contains('commit-msg'), { message: 'the message field focused' });
  app.display.run('xdotool', ['type', '--delay', '5', message]);
}

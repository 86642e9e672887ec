// Views keep their place across tab switches, and a menu command bound to a
// view shows that view: the selected file and the diff's place in Changes
// survive a visit to History; the menu's Commit from History shows Changes.
// Along the way: many tabs of like names stay apart and whole, history labels have their
// row's room, and a tooltip is held back while a menu is open.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';
import { onTab, rowBySummary, toast } from './lib/steps.mjs';

const lines = (n, edit = (i) => `line ${i}`) => Array.from({ length: n }, (_, i) => edit(i + 1) + '\n').join('');

/** The selected row of the Changes list (its path) and the diff's scroll. */
const changesPlace = (app) =>
  app.eval(() => {
    const body = document.querySelector('.changes .changes-main .pane-body');
    return {
      selected: document.querySelector('.changes .cf-list .cf-row.sel')?.title ?? null,
      top: body ? Math.round(body.scrollTop) : null,
      head: document.querySelector('.changes .changes-main .pane-head')?.textContent ?? '',
    };
  });

journey('Changes keeps the selected file and the diff place over a tab switch; the menu commit shows Changes', import.meta.url, async (j) => {
  const repo = j.repo('place');
  repo.commit('Start', { 'a.txt': 'a\n', 'long.txt': lines(600) });
  // A small change listed first, and a long one with hunks all the way down.
  repo.write({ 'a.txt': 'a changed\n', 'long.txt': lines(600, (i) => (i % 10 === 0 ? `line ${i} changed` : `line ${i}`)) });

  repo.git('branch', 'topic/labels-have-room');
  // Repositories whose names differ only at their end, each a tab.
  const alike = Array.from({ length: 11 }, (_, i) => {
    const r = j.repo(`project-with-a-much-longer-name-${String(i + 1).padStart(2, '0')}`);
    r.commit('One', { 'r.txt': 'r\n' });
    return r.path;
  });

  const app = await j.launch({ args: [...alike, repo.path] });
  await app.find('.toolbar .repo-name', { text: 'place' });
  const tabs = await app.waitFor(
    (n) => {
      const names = [...document.querySelectorAll('.repo-tabs .rt-name')].map((e) => e.textContent);
      return names.length === n ? names : null;
    },
    { args: [alike.length + 1], message: 'a tab per repository', timeout: 90000 },
  );
  // A name is never cut: its tab is as wide as it needs and the strip scrolls.
  const cut = await app.eval(() =>
    [...document.querySelectorAll('.repo-tabs .rt-name > span')].filter((p) => p.scrollWidth > p.clientWidth + 0.5).map((p) => p.textContent),
  );
  assert.deepEqual(cut, [], 'no tab name is cut');
  assert.equal(new Set(tabs).size, tabs.length, `every tab reads apart: ${tabs.join(', ')}`);
  for (const [i, t] of tabs.slice(0, alike.length).entries()) assert.match(t, new RegExp(`${String(i + 1).padStart(2, '0')}$`), t);
  // So does the sidebar's Recent list of the same repositories.
  const recent = await app.waitFor(
    (n) => {
      const names = [...document.querySelectorAll('.sb-recent .sb-name')].map((e) => e.textContent);
      return names.length === n ? names : null;
    },
    { args: [alike.length], message: 'the recent repositories in the sidebar' },
  );
  assert.equal(new Set(recent).size, recent.length, `every recent repository reads apart: ${recent.join(', ')}`);

  // History: the labels have the room of their row; the whole names are their tooltips.
  await app.keys('ctrl+2');
  await onTab(app, 'history');
  const refs = await app.waitFor(
    () => {
      const chips = [...document.querySelectorAll('.history .row .ref')].map((e) => [e.textContent, e.title]);
      return chips.length >= 2 ? chips : null;
    },
    { message: 'the labels of the first row' },
  );
  assert.deepEqual(refs.map(([text]) => text), refs.map(([, title]) => title));

  // A row's tooltip is the page's; with the row's menu open it is held back.
  const row = await rowBySummary(app, 'Start');
  const summary = await row.findElement({ css: '.summary' });
  await app.wd.actions({ async: true }).move({ origin: summary }).perform();
  await app.waitFor(() => {
    const tip = document.querySelector('.tooltip');
    return !!tip && !tip.hidden && tip.textContent === 'Start';
  }, { message: "the summary's tooltip" });
  await row.click();
  await app.wd.actions({ async: true }).keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
  await app.find('.menu[role="menu"]');
  // The pointer rests on the row beside the menu: its tooltip would show now.
  await app.wd.actions({ async: true }).move({ origin: await row.findElement({ css: '.c-date' }) }).perform();
  const held = await app.waitFor(
    () => {
      const tip = document.querySelector('.tooltip');
      const menu = document.querySelector('.menu[role="menu"]');
      if (!tip?.dataset.held || !menu) return null;
      const a = tip.getBoundingClientRect();
      const b = menu.getBoundingClientRect();
      const over = !tip.hidden && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return { hidden: tip.hidden, over };
    },
    { message: 'the tooltip held back for the open menu' },
  );
  assert.deepEqual(held, { hidden: true, over: false });
  await app.keys('Escape');
  await app.waitFor(() => !document.querySelector('.menu[role="menu"]'), { message: 'the menu closed' });
  await app.keys('ctrl+1');
  await app.keys('ctrl+1');
  await onTab(app, 'changes');
  await app.click(await app.find('.changes .cf-list .cf-row[title="long.txt"]'));
  await app.waitFor(
    () => {
      const body = document.querySelector('.changes .changes-main .pane-body');
      return !!body && body.querySelector('.hunk-block') !== null && body.scrollHeight > body.clientHeight + 2000;
    },
    { message: 'the long diff shown, taller than its pane' },
  );

  // Scroll the diff well down, as a wheel would.
  await app.eval(() => {
    const body = document.querySelector('.changes .changes-main .pane-body');
    body.scrollTop = 1500;
    body.dispatchEvent(new Event('scroll'));
  });
  const before = await app.waitFor(
    () => {
      const body = document.querySelector('.changes .changes-main .pane-body');
      return body && Math.round(body.scrollTop) >= 1400 ? Math.round(body.scrollTop) : null;
    },
    { message: 'the diff scrolled down' },
  );

  await app.keys('ctrl+2');
  await onTab(app, 'history');
  await app.find('.history .row[id^="commit-"] .summary', { text: 'Start' });
  await app.keys('ctrl+1');
  await onTab(app, 'changes');
  await app.waitFor((want) => {
    const body = document.querySelector('.changes .changes-main .pane-body');
    return document.querySelector('.changes .cf-list .cf-row.sel')?.title === 'long.txt' && !!body && Math.round(body.scrollTop) === want;
  }, { args: [before], message: 'long.txt still selected and the diff where it was' });
  const place = await changesPlace(app);
  assert.equal(place.selected, 'long.txt');
  assert.equal(place.top, before);
  assert.match(place.head, /long\.txt/);

  // The menu's Commit from History: the Changes view shows and the commit is made.
  // A selected row shows its Stage button.
  await app.click(await app.find('.changes .cf-list .cf-row[title="a.txt"]'));
  await app.find('.changes .cf-list .cf-row.sel[title="a.txt"]');
  await app.click(await app.find('.changes .cf-list .cf-row.sel[title="a.txt"] .row-act'));
  await app.waitFor(() => [...document.querySelectorAll('.changes .cf-list .cf-row')].some((e) => e.title === 'a.txt' && e.querySelector('.row-act')?.textContent === 'Unstage'), {
    message: 'a.txt staged',
  });
  await app.type('textarea.commit-msg', 'Committed from the menu');
  await app.keys('ctrl+2');
  await onTab(app, 'history');
  // Repository is the fourth menu of the bar, opened with no item selected;
  // Commit Staged Changes is its first item.
  await app.keys('F10', 'Right', 'Right', 'Right', 'Down', 'Return');
  await onTab(app, 'changes');
  const done = await toast(app, 'Committed ');
  assert.equal(repo.git('log', '-1', '--format=%s'), 'Committed from the menu');
  assert.equal(done.text, `Committed ${repo.head().slice(0, 7)}: Committed from the menu`);
  assert.equal(repo.git('diff', '--cached', '--name-only'), '');
  assert.equal(repo.git('diff', '--name-only'), 'long.txt');
});

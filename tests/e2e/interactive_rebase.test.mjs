// An interactive rebase planned in the sheet: a row dragged to the top, a
// squash, a reworded subject with its body kept, a drop.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { By, Key } from './lib/program.mjs';
import { button, commitMenu, historyRows, toast } from './lib/steps.mjs';

const SHEET = '[role="dialog"][aria-label="Interactive rebase"]';

/** The plan's rows as "action summary", top first. */
const plan = (app) =>
  app.eval((css) => [...document.querySelectorAll(`${css} .todo-i`)].map((r) => `${r.querySelector('select').value} ${r.querySelector('.summary').textContent}`), SHEET);

journey('reorders by dragging, squashes, rewords and drops commits in an interactive rebase', import.meta.url, async (j) => {
  const repo = j.repo('delta');
  repo.commit('Start', { 'start.txt': '1\n' });
  repo.commit('Second', { 'start.txt': '2\n' });
  repo.commit('Third', { 'start.txt': '3\n' });
  const base = repo.commit('Fourth', { 'start.txt': '4\n' });
  repo.commit('Add a', { 'a.txt': 'a\n' });
  repo.commit('Add b\n\nWhy b is needed.\nAnd a second line.', { 'b.txt': 'b\n' });
  repo.commit('Add c', { 'c.txt': 'c\n' });
  repo.commit('Add d', { 'd.txt': 'd\n' });

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'delta' });
  await historyRows(app, 8);
  await commitMenu(app, 'Fourth', 'Interactive rebase from here…');
  await app.find(`${SHEET} .todo-i`);
  assert.deepEqual(await plan(app), ['pick Add a', 'pick Add b', 'pick Add c', 'pick Add d']);
  assert.equal(await app.eval((css) => document.querySelector(`${css} .sheet-head p`).textContent.startsWith('4 commits on main after'), SHEET), true);

  // Drag the last row by its grip, in steps, onto the top half of the first one.
  const rows = await app.wd.findElements(By.css(`${SHEET} .todo-i`));
  const grip = await rows[3].findElement(By.css('.grip'));
  const first = await rows[0].getRect();
  const from = await grip.getRect();
  const x = Math.round(from.x + from.width / 2);
  const y0 = Math.round(from.y + from.height / 2);
  const y1 = Math.round(first.y + first.height / 4);
  const drag = app.wd.actions({ async: true }).move({ origin: 'viewport', x, y: y0 }).press();
  for (let k = 1; k <= 6; k++) drag.move({ origin: 'viewport', x, y: Math.round(y0 + ((y1 - y0) * k) / 6), duration: 30 });
  await drag.release().perform();
  await app.waitFor((css) => document.querySelector(`${css} .todo-i .summary`)?.textContent === 'Add d', {
    args: [SHEET],
    message: 'the dragged row at the top',
  });
  assert.deepEqual(await plan(app), ['pick Add d', 'pick Add a', 'pick Add b', 'pick Add c']);
  // The moved row takes the focus on the next frame; wait for it, so it can't take it from the keys below.
  await app.waitFor((css) => document.activeElement === document.querySelector(`${css} .todo-i`), {
    args: [SHEET],
    message: 'the moved row focused',
  });

  // Keys on the focused rows: s squashes "Add a" into "Add d", d drops "Add c".
  const rowFor = async (summary) => {
    for (const r of await app.wd.findElements(By.css(`${SHEET} .todo-i`))) {
      if ((await r.findElement(By.css('.summary')).getAttribute('textContent')) === summary) return r;
    }
    throw new Error(`no plan row "${summary}"`);
  };
  await (await rowFor('Add a')).sendKeys('s');
  await (await rowFor('Add c')).sendKeys('d');
  // r rewords "Add b": the whole message comes in; only the subject is changed.
  await (await rowFor('Add b')).sendKeys('r');
  await app.waitFor(
    (css) => [...document.querySelectorAll(`${css} textarea`)].some((t) => t.getAttribute('aria-label')?.startsWith('New message for') && t.value.includes('second line')),
    { args: [SHEET], message: 'the reword box with the whole message' },
  );
  assert.deepEqual(await plan(app), ['pick Add d', 'squash Add a', 'reword Add b', 'drop Add c']);
  const box = await app.find(`${SHEET} textarea[aria-label^="New message for"]`);
  // Under load WebDriver can lose keystrokes: type, wait for the whole text,
  // and retype the first line (select it, type over it) when it is not all there.
  const want = 'Add b, with its reason\n\nWhy b is needed.\nAnd a second line.';
  const holds = (timeout) =>
    app
      .waitFor((css, w) => document.querySelector(`${css} textarea[aria-label^="New message for"]`)?.value === w, {
        args: [SHEET, want],
        timeout,
        message: 'the new subject above the kept body',
      })
      .then(() => true, () => false);
  let typed = false;
  for (let attempt = 1; attempt <= 3 && !typed; attempt++) {
    await box.click();
    // One key sequence: each Element Send Keys would put the caret back at the end.
    await app.wd
      .actions({ async: true })
      .keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL)
      .keyDown(Key.SHIFT).sendKeys(Key.END).keyUp(Key.SHIFT)
      .sendKeys('Add b, with its reason')
      .perform();
    // Long enough for keys still on their way to land before the retry, which would mix with them.
    typed = await holds(10000);
    if (!typed) {
      const got = await app.eval((css) => document.querySelector(`${css} textarea[aria-label^="New message for"]`)?.value, SHEET);
      j.t.diagnostic(`typing attempt ${attempt} left ${JSON.stringify(got)}; typing again`);
    }
  }
  assert.ok(typed, 'the reword box holds the new subject above the kept body');

  await app.click(await button(app, `${SHEET} .sheet-foot`, 'Start rebase'));
  // d and a squashed into one, then b: two commits, as git made them.
  await toast(app, 'Rebased 2 commits on main.');
  await app.waitFor((css) => !document.querySelector(css), { args: [SHEET], message: 'the sheet to close' });

  assert.equal(repo.git('log', '--format=%s', `${base}..HEAD`), 'Add b, with its reason\nAdd d');
  assert.equal(repo.git('log', '-1', '--format=%B', 'HEAD'), 'Add b, with its reason\n\nWhy b is needed.\nAnd a second line.\n');
  const squashed = repo.git('log', '-1', '--format=%B', 'HEAD~1');
  assert.match(squashed, /^Add d\n[\s\S]*\bAdd a\b/, 'the squash keeps both messages');
  assert.deepEqual(repo.git('diff-tree', '--no-commit-id', '--name-only', '-r', 'HEAD~1').split('\n').sort(), ['a.txt', 'd.txt']);
  assert.equal(repo.git('rev-parse', 'HEAD~2'), base);
  assert.equal(repo.exists('c.txt'), false, 'the dropped commit is gone');
  assert.equal(repo.git('status', '--porcelain'), '');
  await historyRows(app, 6);
});

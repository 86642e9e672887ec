// Committing from the keyboard, undoing the commit, and amending.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { AUTHOR } from './lib/fixtures.mjs';
import { Key } from './lib/program.mjs';
import { poll } from './lib/wait.mjs';
import { pageOrigin, toast } from './lib/steps.mjs';

journey('commits with Ctrl+Enter, undoes it, and amend preloads the last message', import.meta.url, async (j) => {
  const repo = j.repo('commit');
  repo.commit('First commit\n\nWith a body line.', { 'a.txt': 'a\n', 'b.txt': 'b\n' });
  repo.write({ 'a.txt': 'a changed\n', 'c.txt': 'new\n' });
  repo.git('add', 'a.txt', 'c.txt');
  repo.write({ 'b.txt': 'b unstaged\n' });
  const before = { head: repo.head(), index: repo.git('write-tree') };

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'commit' });
  await app.keys('ctrl+1');
  // The driver types nothing for "\n"; line breaks are the Enter key.
  const box = await app.type('textarea.commit-msg', `Change a and add c${Key.ENTER}${Key.ENTER}Body of the change.`);
  await app.waitFor(() => document.activeElement?.classList.contains('commit-msg'), { message: 'the message field focused' });
  const origin = await pageOrigin(app);
  await app.keys('ctrl+Return');

  // The notice, its Undo clicked with the pointer as soon as it is there.
  const notice = await app.waitFor(() => {
    const t = [...document.querySelectorAll('.toasts .toast')].find((e) => e.querySelector('.toast-t')?.textContent.startsWith('Committed '));
    const r = t?.querySelector('.link-btn')?.getBoundingClientRect();
    return r ? { text: t.querySelector('.toast-t').textContent, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
  }, { message: 'the commit notice with Undo' });
  app.display.run('xdotool', ['mousemove', '--sync', String(origin.x + notice.x), String(origin.y + notice.y), 'click', '1']);

  // The commit as made: the notice names it.
  const oid = repo.git('rev-parse', /^Committed ([0-9a-f]{7}):/.exec(notice.text)?.[1] ?? 'missing');
  assert.notEqual(oid, before.head);
  assert.equal(notice.text, `Committed ${oid.slice(0, 7)}: Change a and add c`);
  assert.equal(repo.git('log', '-1', '--format=%s%n%n%b%an <%ae>', oid), `Change a and add c\n\nBody of the change.\n${AUTHOR.name} <${AUTHOR.email}>`);
  assert.equal(repo.git('rev-parse', `${oid}^`), before.head);
  assert.equal(repo.git('rev-parse', `${oid}^{tree}`), before.index);
  assert.equal(await box.getAttribute('value'), '');

  // Undone: HEAD and the index as before the commit, and the notice names what it undid.
  const undone = await toast(app, 'Undone');
  assert.equal(undone.text, `Undone: Commit ${oid.slice(0, 7)} “Change a and add c”.`);
  assert.equal(await app.eval(() => [...document.querySelectorAll('.toasts .toast-t')].some((e) => e.textContent.startsWith('Committed '))), false);
  await poll(() => repo.head() === before.head, { message: `HEAD back at ${before.head}`, seen: () => `HEAD at ${repo.head()}` });
  assert.equal(repo.head(), before.head);
  assert.equal(repo.git('write-tree'), before.index);
  assert.equal(repo.read('b.txt'), 'b unstaged\n');

  // The page shows the undone commit's files staged again before Amend is ticked, as a user sees them.
  await app.find('.cf-row[title="c.txt"]');

  // Amend with an empty draft brings back HEAD's message to edit.
  await app.click('.commit-foot label.amend input[type="checkbox"]');
  await app.waitFor(() => document.querySelector('textarea.commit-msg')?.value === 'First commit\n\nWith a body line.', {
    message: "HEAD's message in the draft",
    seen: () => ({ draft: document.querySelector('textarea.commit-msg')?.value ?? null }),
  });
  assert.equal(await app.eval(() => document.querySelector('.commit-foot label.amend input').checked), true);
});

// The remote exchange from the toolbar against a local bare remote: fetch,
// pull and push with their counts, and a push the remote rejects.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { dismissToasts, historyRows, toast } from './lib/steps.mjs';

journey('fetches, pulls and pushes from the toolbar; a rejected push shows the remote refusal', import.meta.url, async (j) => {
  const origin = j.sandbox.bare('origin.git');
  const repo = j.repo('epsilon');
  repo.commit('Start', { 'readme.txt': 'start\n' });
  repo.publish(origin);
  const other = j.sandbox.clone(origin, 'other');
  other.commit('Theirs one', { 'one.txt': '1\n' });
  const theirs = other.commit('Theirs two', { 'two.txt': '2\n' });
  other.git('push', '-q', 'origin', 'main');

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'epsilon' });
  await historyRows(app, 1);

  // Fetch: what arrived, then the branch is two behind, and Pull shows the count.
  await app.click('.toolbar button.tool[aria-label="Fetch"]');
  await toast(app, 'Fetched 1 updated branch from origin. main is 2 commits behind origin/main.');
  const pull = await app.find('.toolbar button.tool[aria-label="Pull, 2"]');
  assert.equal(await pull.getAttribute('title'), 'Pull 2 from origin/main');
  assert.equal(repo.git('rev-parse', 'origin/main'), theirs);
  assert.notEqual(repo.head(), theirs, 'fetch leaves the branch alone');

  // Pull brings both in.
  await app.click(pull);
  await toast(app, 'Pulled 2 commits into main.');
  assert.equal(repo.head(), theirs);
  await historyRows(app, 3);
  await app.find('.toolbar button.tool[aria-label="Pull"]');
  await dismissToasts(app);

  // A commit of our own; Push sends it.
  const ours = repo.commit('Ours one', { 'ours.txt': 'o\n' });
  const push = await app.find('.toolbar button.tool[aria-label="Push, 1"]');
  await app.click(push);
  await toast(app, 'Pushed 1 commit to origin/main.');
  assert.equal(j.sandbox.git(origin, ['rev-parse', 'main']), ours);
  await app.find('.toolbar button.tool[aria-label="Push"]');
  await dismissToasts(app);

  // Someone else pushes first: our next push is refused, and nothing moves.
  other.git('pull', '-q', '--ff-only');
  const competing = other.commit('Theirs three', { 'three.txt': '3\n' });
  other.git('push', '-q', 'origin', 'main');
  const mine = repo.commit('Ours two', { 'ours.txt': 'o2\n' });
  await app.click(await app.find('.toolbar button.tool[aria-label="Push, 1"]'));
  const refused = await toast(app, "Couldn't push.");
  assert.equal(refused.error, true, 'an error notification');
  assert.match(refused.text, /^Couldn't push\. .*\[rejected\]/s);
  // Our sentence first; git's lines under it, one a line, without its hints.
  const drawn = await app.eval(() => {
    const t = [...document.querySelectorAll('.toasts .toast.error .toast-t')].find((e) => e.textContent.startsWith("Couldn't push."));
    return t ? { lead: t.firstChild?.textContent, lines: [...t.querySelectorAll('.toast-line')].map((e) => e.textContent) } : null;
  });
  assert.equal(drawn?.lead, "Couldn't push. The remote has commits you don't have. Pull first, or rebase onto the remote branch, then push again.");
  assert.ok(drawn.lines.some((l) => l.startsWith(' ! [rejected]')), JSON.stringify(drawn.lines));
  assert.ok(!drawn.lines.some((l) => l.startsWith('hint:')), JSON.stringify(drawn.lines));
  assert.equal(j.sandbox.git(origin, ['rev-parse', 'main']), competing);
  assert.equal(repo.head(), mine);
  assert.equal(await app.eval(() => !!document.querySelector('.toolbar button.tool[aria-label="Push, 1"]:not([disabled])')), true);
});

journey('stashes the changes from the toolbar and pops them back from the sidebar', import.meta.url, async (j) => {
  const repo = j.repo('zeta');
  repo.commit('Start', { 'readme.txt': 'start\n' });
  repo.write({ 'readme.txt': 'edited\n', 'new.txt': 'new\n' });

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'zeta' });
  await historyRows(app, 1);

  // Stash takes both the edit and the new file; the working tree is clean.
  await app.click(await app.find('.toolbar button.tool[aria-label="Stash"]:not([disabled])'));
  await toast(app, 'Stashed 2 changed files. The working tree is clean.');
  // With nothing left to stash, Stash is disabled and says why.
  await app.find('.toolbar button.tool[aria-label="Stash"][disabled][title="There are no local changes to stash."]');
  assert.equal(repo.read('readme.txt'), 'start\n');
  assert.equal(repo.exists('new.txt'), false);
  assert.equal(repo.git('status', '--porcelain'), '');
  assert.match(repo.git('stash', 'list'), /^stash@\{0\}: WIP on main: [0-9a-f]+ Start$/);
  await dismissToasts(app);

  // Pop, from the stash's row in the sidebar, brings both back and empties the list.
  const row = await app.find('section[aria-label="Stashes"] .sb-item');
  await app.wd.actions({ async: true }).move({ origin: row }).perform();
  const pop = await app.find('section[aria-label="Stashes"] button.sb-act[aria-label^="Pop stash"]');
  assert.match(await pop.getAttribute('aria-label'), /^Pop stash [0-9a-f]+ Start$/);
  await app.click(pop);
  await toast(app, 'Popped the stash into your working tree.');
  assert.equal(repo.read('readme.txt'), 'edited\n');
  assert.equal(repo.read('new.txt'), 'new\n');
  assert.equal(repo.git('stash', 'list'), '');
  await app.waitFor(() => !document.querySelector('section[aria-label="Stashes"]'), { message: 'the stash list to empty' });
  await app.find('.toolbar button.tool[aria-label="Stash"]:not([disabled])');
});

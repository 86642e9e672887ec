// Nothing lost: a commit under way when the program is killed still lands, a
// folder removed while open says it is gone, one replaced by another
// repository shows the new one, and an unmerged branch deleted anyway comes
// back through the notice's Undo.
import assert from 'node:assert/strict';
import { chmodSync, cpSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';
import { poll } from './lib/wait.mjs';
import { rowBySummary, summaries } from './lib/steps.mjs';

const branchRow = (name) => `.sb-sec[aria-label="Branches"] button.sb-row[title^="${name}"]`;

journey('a commit under way outlives the program killed under it', import.meta.url, async (j) => {
  const repo = j.repo('lasting');
  repo.commit('Start', { 'a.txt': 'a\n' });
  repo.write({ 'a.txt': 'a\nb\n' });
  repo.git('add', 'a.txt');
  // The hook says it started, then holds the commit until the journey lets it go.
  const started = join(j.sandbox.root, 'hook.started');
  const go = join(j.sandbox.root, 'hook.go');
  const hook = join(repo.path, '.git', 'hooks', 'pre-commit');
  writeFileSync(hook, `#!/bin/sh\n: > '${started}'\nwhile [ ! -e '${go}' ]; do sleep 0.05; done\n`);
  chmodSync(hook, 0o755);

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'lasting' });
  await app.keys('ctrl+1');
  await app.type('textarea.commit-msg', 'Kept through a kill');
  await app.waitFor(() => document.activeElement?.classList.contains('commit-msg'), { message: 'the message field focused' });
  await app.keys('ctrl+Return');
  await poll(() => existsSync(started), { message: 'the hook running' });
  process.kill(app.pid, 'SIGKILL');
  await poll(() => !app.running(), { message: 'the program gone' });
  writeFileSync(go, '');
  await poll(() => repo.git('log', '-1', '--format=%s') === 'Kept through a kill', {
    message: 'the commit made',
    seen: () => repo.git('log', '-1', '--format=%s'),
  });
  assert.equal(repo.git('status', '--porcelain'), '');
});

journey('a folder removed while open says it is gone', import.meta.url, async (j) => {
  const repo = j.repo('vanishing');
  repo.commit('Start', { 'a.txt': 'a\n' });
  repo.git('branch', 'topic');
  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'vanishing' });
  await app.find('.sb-sec[aria-label="Branches"] button.sb-row[title^="topic"]');
  rmSync(repo.path, { recursive: true, force: true });
  await app.find('body', { text: `This folder is gone: ${repo.path}.` });
  assert.equal(
    await app.eval(() => document.body.textContent.includes('No changes. Everything is committed.')),
    false,
  );
  // The sidebar empties with the views.
  assert.equal(await app.eval(() => document.querySelectorAll('.sb-sec[aria-label="Branches"] button.sb-row').length), 0);
});

for (const { when, gap } of [
  { when: 'at once', gap: false },
  { when: 'after it was seen gone', gap: true },
]) {
  journey(`a folder replaced by another repository ${when} shows the new one`, import.meta.url, async (j) => {
    const repo = j.repo('swapped');
    repo.commit('Old start', { 'a.txt': 'old\n' });
    repo.commit('Old tip', { 'a.txt': 'old tip\n' });
    const other = j.repo('newcomer');
    other.commit('New start', { 'n.txt': 'new\n' });
    other.commit('New middle', { 'n.txt': 'new middle\n' });
    other.commit('New tip', { 'n.txt': 'new tip\n' });

    const app = await j.launch({ args: [repo.path] });
    await app.find('.toolbar .repo-name', { text: 'swapped' });
    await app.keys('ctrl+2');
    // A commit of the old repository is selected and shown in the inspector.
    await (await rowBySummary(app, 'Old start')).click();
    await app.find('.inspector', { text: 'Old start' });

    // Every raw git failure the page shows from here on, however briefly.
    await app.eval(() => {
      window.rawGitErrors = [];
      const look = () => {
        const m = document.body.textContent.match(/[^.]*(ambiguous argument|unknown revision|bad revision|fatal:)[^.]*/);
        if (m) window.rawGitErrors.push(m[0]);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    rmSync(repo.path, { recursive: true, force: true });
    if (gap) await app.find('body', { text: `This folder is gone: ${repo.path}.` });
    cpSync(other.path, repo.path, { recursive: true });

    const seen = async () => ({
      rows: await summaries(app),
      inspector: await app.eval(() => document.querySelector('.inspector')?.textContent ?? null),
      errors: await app.eval(() => window.rawGitErrors),
    });
    await poll(async () => (await summaries(app)).join('|') === 'New tip|New middle|New start', {
      message: "the new repository's history",
      seen,
    });
    // The old selection names no commit here: it moves to a commit of the new
    // repository at its place, without a git error on the way.
    await poll(
      async () =>
        !(await app.eval(() => document.querySelector('.history .row.on .summary')?.textContent?.startsWith('Old'))) &&
        !(await app.eval(() => document.querySelector('.inspector')?.textContent?.includes('Old start'))),
      { message: 'the old commit no longer selected nor inspected', seen },
    );
    assert.deepEqual(await app.eval(() => window.rawGitErrors), []);
    assert.equal(await app.eval(() => document.body.textContent.includes('This folder is gone')), false);
    await app.find('.toolbar .repo-name', { text: 'swapped' });

    // The watcher follows the new folder: a new file shows in Changes.
    writeFileSync(join(repo.path, 'fresh.txt'), 'fresh\n');
    await app.keys('ctrl+1');
    await app.find('.changes .cf-list .cf-row[title="fresh.txt"]');
  });
}

journey('an unmerged branch deleted anyway comes back with Undo', import.meta.url, async (j) => {
  const repo = j.repo('unmerged');
  repo.commit('Start', { 'a.txt': 'a\n' });
  repo.git('switch', '-q', '-c', 'side');
  const tip = repo.commit('Only here', { 'b.txt': 'b\n' });
  repo.git('switch', '-q', 'main');

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'unmerged' });
  await app.wd.actions().contextClick(await app.find(branchRow('side'))).perform();
  await app.click('.menu[role="menu"] [role="menuitem"]', { text: 'Delete side' });
  await app.click('button', { text: 'Delete anyway' });
  const toast = await app.find('.toasts .toast', { text: 'Deleted branch side.' });
  assert.equal(repo.git('branch', '--list', 'side'), '');
  await app.click(await toast.findElement({ xpath: ".//button[text()='Undo']" }));
  await app.waitFor(() => !!document.querySelector('.sb-sec[aria-label="Branches"] button.sb-row[title^="side"]'), {
    message: 'side back in the sidebar',
  });
  assert.equal(repo.git('rev-parse', 'side'), tip);
});

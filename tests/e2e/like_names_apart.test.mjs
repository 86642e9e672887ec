// Tabs and window titles of repositories with like names: sixteen "app"
// folders, a local "git" and a "git" on another machine each read apart, in
// whole, in their tab and in the window's title.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';
import { poll } from './lib/wait.mjs';

/** Every tab's label as its text, and whether any of it is cut or out of its tab. */
const tabReadings = (app) =>
  app.eval(() =>
    [...document.querySelectorAll('.repo-tabs .rt')].map((tab) => {
      const open = tab.querySelector('.rt-open').getBoundingClientRect();
      const parts = [...tab.querySelectorAll('.rt-name > span')];
      const cut = parts.some((p) => p.scrollWidth > p.clientWidth + 0.5 || p.getBoundingClientRect().right > open.right + 0.5);
      return { path: tab.querySelector('.rt-open').title, label: tab.querySelector('.rt-name').textContent, cut };
    }),
  );

/** The window's title as the window manager has it. */
const windowName = (app) => app.display.run('xdotool', ['getwindowname', app.windows()[0]]).trim();

journey('like-named repositories read apart in their tabs and window titles', import.meta.url, async (j) => {
  const sshd = await j.sshd();
  sshd.addHost('testbox');
  // The user's profile keeps the sandbox's ssh wrapper first on the login shell's PATH.
  writeFileSync(join(j.sandbox.home, '.profile'), `PATH='${j.sandbox.bin}':"$PATH"\nexport PATH\n`);
  const remote = sshd.repo('git');
  execFileSync('sh', ['-c', 'echo x > r.txt'], { cwd: remote });
  sshd.git(remote, ['add', '-A']);
  sshd.git(remote, ['commit', '-q', '-m', 'Remote start']);

  const apps = Array.from({ length: 16 }, (_, i) => {
    const r = j.repo(`proj${i + 1}/app`);
    r.commit(`App ${i + 1}`, { 'a.txt': `${i}\n` });
    return r.path;
  });
  const origin = j.repo('origin-of-git');
  origin.commit('Start', { 'g.txt': 'g\n' });
  const git = j.sandbox.clone(origin.path, 'repos/git');

  const app = await j.launch({ args: [...apps, git.path] });
  await app.waitFor((n) => document.querySelectorAll('.repo-tabs .rt').length === n && document.querySelector('.toolbar .repo-name')?.textContent === 'git', {
    args: [apps.length + 1],
    message: 'a tab per folder, the last one shown',
    timeout: 90000,
  });
  await app.keys('ctrl+o');
  const field = await app.find('input[aria-label="Repository location"]');
  await field.sendKeys('testbox:~/git', Key.ENTER);
  await app.waitFor(() => document.querySelectorAll('.repo-tabs .rt').length === 18 && !document.querySelector('.sheet'), {
    message: 'the tab of the host\'s git',
    timeout: 60000,
  });

  const want = [...apps.map((_, i) => `proj${i + 1}/app`), 'git', 'git on testbox'];
  let tabs = [];
  await poll(
    async () => {
      tabs = await tabReadings(app);
      return tabs.length === 18 && tabs.every((t) => !t.cut);
    },
    { message: 'every tab read in whole', seen: () => tabs },
  );
  assert.deepEqual(tabs.map((t) => t.label), want);
  assert.equal(new Set(tabs.map((t) => t.label)).size, 18);

  // Each tab, shown, titles the window with its label.
  for (let i = tabs.length - 1; i >= 0; i--) {
    await app.click(`.repo-tabs .rt:nth-child(${i + 1}) .rt-open`);
    const title = `${want[i]} — Corvalent`;
    await poll(() => windowName(app) === title, { message: `the window titled "${title}"`, seen: () => windowName(app) });
  }
});

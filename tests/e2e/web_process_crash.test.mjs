// The web process that every window's page runs in ends (killed, crashed):
// each window's page loads again and opens its own repository, and the
// windows go on sharing one web process, also when windows opened before
// them have been closed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { journey } from './lib/journey.mjs';
import { poll } from './lib/wait.mjs';

/**
 * Every title the X window `id` takes from now on, as the window manager
 * reads it (`xprop -spy` prints each change as it is made): `titles()` and
 * `stop()`.
 */
function titleSpy(display, id) {
  const child = spawn('xprop', ['-spy', '-id', id, '_NET_WM_NAME'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  return {
    titles: () => [...out.matchAll(/= "(.*)"$/gm)].map((m) => m[1]),
    stop: () => child.kill(),
  };
}

/** The program's X windows by their titles. */
const windowsByTitle = (app) =>
  Object.fromEntries(app.windows().map((id) => [app.display.run('xdotool', ['getwindowname', id]).trim(), id]));

journey('after the web process ends, the windows come back in one web process', import.meta.url, async (j) => {
  const names = ['alpha', 'beta', 'gamma', 'delta'];
  const repos = names.map((name) => {
    const repo = j.repo(name);
    repo.commit('First', { [`${name}.txt`]: `${name}\n` });
    return repo;
  });
  const app = await j.launch({ args: [repos[0].path] });
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  for (const repo of repos.slice(1)) {
    await app.eval((p) => window.__CORVALENT_SHELL__.invoke('open_window', { repo: p }), repo.path);
  }
  const titled = await poll(
    () => {
      const byTitle = windowsByTitle(app);
      return names.every((n) => byTitle[`${n} — Corvalent`]) ? byTitle : null;
    },
    { message: 'a window titled by each repository', seen: () => windowsByTitle(app) },
  );
  // The windows opened between the first and the last close: the last one
  // made must not depend on them for its process.
  for (const name of ['beta', 'gamma']) {
    const id = titled[`${name} — Corvalent`];
    app.display.run('xdotool', ['windowactivate', '--sync', id], { stdio: 'ignore' });
    app.display.run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+w']);
    await poll(() => !app.windows().includes(id), { message: `${name}'s window to close` });
  }
  const want = { [titled['alpha — Corvalent']]: 'alpha — Corvalent', [titled['delta — Corvalent']]: 'delta — Corvalent' };
  const spies = Object.keys(want).map((id) => ({ id, spy: titleSpy(app.display, id) }));
  try {
    const titles = () => spies.map(({ id, spy }) => ({ id, titles: spy.titles() }));
    // The spies print the title the window has when they start.
    await poll(() => spies.every(({ id, spy }) => spy.titles().at(-1) === want[id]), {
      message: 'each window titled by its repository',
      seen: titles,
    });
    const shared = app.webProcesses();
    assert.equal(shared.length, 1, "the windows' pages in one web process");

    const before = spies.map(({ spy }) => spy.titles().length);
    process.kill(shared[0], 'SIGKILL');
    // Each page loads again (the window loses its repository's title), then
    // opens the repository it showed.
    await poll(
      () =>
        spies.every(({ id, spy }, i) => {
          const since = spy.titles().slice(before[i]);
          const lost = since.findIndex((t) => t !== want[id]);
          return lost >= 0 && since.slice(lost).includes(want[id]);
        }),
      { message: 'each window back on its own repository', seen: titles },
    );
    assert.ok(!app.webProcesses().includes(shared[0]), 'the killed web process is gone');
    assert.equal(app.webProcesses().length, 1, "the windows' pages in one web process again");
  } finally {
    for (const { spy } of spies) spy.stop();
  }
});

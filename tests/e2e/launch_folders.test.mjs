// Folders named at launch: a cold launch with several, and launches started
// together while the first one is still coming up. Every folder ends in a tab
// of the one running program.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { exitRecorder, programPath, spinners } from './lib/program.mjs';
import { poll } from './lib/wait.mjs';

/** `count` small repositories, each with one commit. */
function repos(j, count) {
  return Array.from({ length: count }, (_, i) => {
    const r = j.repo(`r${String(i).padStart(2, '0')}`);
    r.commit(`Start r${i}`, { 'README.md': `r${i}\n` });
    return r.path;
  });
}

/** Waits until the window's tabs are exactly `paths` (in any order) and shows `last`'s repository. */
async function expectTabs(app, paths, last) {
  const want = [...paths].sort();
  const tabs = () => [...document.querySelectorAll('.repo-tabs .rt .rt-open')].map((t) => t.getAttribute('title')).sort();
  await app.waitFor((w) => JSON.stringify([...document.querySelectorAll('.repo-tabs .rt .rt-open')].map((t) => t.getAttribute('title')).sort()) === w, {
    message: `${paths.length} tabs, one per folder`,
    args: [JSON.stringify(want)],
    seen: tabs,
    seenArgs: [],
    timeout: 90000,
  });
  if (last) await app.find('.toolbar .repo-name', { text: last.split('/').pop() });
}

/** Runs the program once with `args` in the sandbox; resolves with its exit code and error output. */
function launcher(j, args) {
  const child = spawn(programPath(), args, {
    env: { ...j.sandbox.env, DISPLAY: j.display.name },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => {
    err += d;
  });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code, signal) => resolve({ code: code ?? signal, err }));
  });
}

journey('a cold launch with 5 folders opens each in a tab', import.meta.url, async (j) => {
  const paths = repos(j, 5);
  const app = await j.launch({ args: paths });
  await expectTabs(app, paths, paths.at(-1));
});

// On a machine whose cores are all busy, the tabs come however slowly, and a
// quit while commands are still answering them ends the program cleanly.
journey('a cold launch with 20 folders on a busy machine opens each in a tab, and quits cleanly', import.meta.url, async (j) => {
  const paths = repos(j, 20);
  const exit = exitRecorder(j.sandbox);
  const busy = spinners();
  try {
    const app = await j.launch({ args: paths, binary: exit.binary });
    await expectTabs(app, paths, paths.at(-1));
    await app.keys('ctrl+q');
    await poll(() => !app.running(), { message: 'the program to end on Ctrl+Q' });
    assert.equal(exit.status(), '0', 'the program exits 0');
  } finally {
    await busy.stop();
  }
  await j.stop();
  const again = await j.launch();
  await expectTabs(again, paths, null);
});

// The first launch owns the single-instance socket; the others start at that
// moment, while its window and page are still to come, and hand their folders
// over.
for (const count of [2, 5]) {
  journey(`${count} launches started together open every folder in one window`, import.meta.url, async (j) => {
    const paths = repos(j, count);
    const socket = join(j.sandbox.env.XDG_RUNTIME_DIR, 'corvalent-desktop', 'instance.sock');
    const first = j.launch({ args: [paths[0]] });
    await poll(() => existsSync(socket), { message: 'the first launch to own the instance socket' });
    const others = await Promise.all(paths.slice(1).map((p) => launcher(j, [p])));
    assert.deepEqual(others, paths.slice(1).map(() => ({ code: 0, err: '' })));
    const app = await first;
    await expectTabs(app, paths, null);
    assert.equal(app.running(), true);
  });
}

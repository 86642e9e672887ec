// A file whose name is not UTF-8: its diff shows, it stages alone, and
// Stage all stages it with every other file.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { journey } from './lib/journey.mjs';
import { changeRow } from './lib/steps.mjs';

/** The bytes of `parts` joined: strings as UTF-8, arrays as raw bytes. */
const bytes = (...parts) => Buffer.concat(parts.map((p) => Buffer.from(p)));

// How git's bytes read as text: each byte that is not UTF-8 becomes U+FFFD.
const BAD = 'bad\uFFFD\uFFFDname.txt';
const FRESH = 'fresh\uFFFD.txt';

const toastTexts = (app) => app.eval(() => [...document.querySelectorAll('.toasts .toast')].map((e) => e.textContent));

journey('stages a file whose name is not UTF-8, alone and with Stage all', import.meta.url, async (j) => {
  const repo = j.repo('rawnames');
  const bad = bytes(repo.path, '/bad', [0xff, 0xfe], 'name.txt');
  writeFileSync(bad, 'one\ntwo\n');
  repo.commit('Base', { 'plain.txt': 'a\n' });
  writeFileSync(bad, 'one\nTWO\n');
  writeFileSync(bytes(repo.path, '/fresh', [0xfe], '.txt'), 'new\n');
  repo.write({ 'plain.txt': 'b\n' });

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'rawnames' });
  await app.keys('ctrl+1');

  // Its diff is the file's own, not an empty one.
  await app.click(await changeRow(app, 'Not staged', BAD));
  await app.waitFor(() => [...document.querySelectorAll('.pane-body .dl.add .code')].some((e) => e.textContent === '+TWO'), {
    message: 'the changed line in the diff',
  });

  // Stage it alone.
  await app.click('.pane-head button', { text: 'Stage' });
  await changeRow(app, 'Staged', BAD);
  assert.equal(repo.git('diff', '--cached', '--name-only', '-z'), `${BAD}\0`);

  // Stage all: the other name that is not UTF-8 and the plain file too.
  await app.click('.cf-list .cf-head .link-btn', { text: 'Stage all' });
  await app.waitFor(() => [...document.querySelectorAll('.cf-list .cf-empty')].some((e) => e.textContent === 'Nothing left to stage.'), {
    message: 'nothing left to stage',
  });
  assert.deepEqual(repo.git('diff', '--cached', '--name-only', '-z').split('\0').filter(Boolean).sort(), [BAD, FRESH, 'plain.txt'].sort());
  assert.equal(repo.git('status', '--porcelain', '-z', '--untracked-files=all').split('\0').filter((l) => !/^[AM] /.test(l) && l).length, 0);
  assert.deepEqual(await toastTexts(app), []);
});

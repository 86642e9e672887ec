// A long history with merges and a far parent: paging, the ends of the list,
// the parent link, and the lane graph's pixels against reference pictures.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { journey } from './lib/journey.mjs';
import { EPOCH } from './lib/fixtures.mjs';
import { Key } from './lib/program.mjs';

const REFERENCE = fileURLToPath(new URL('./reference/', import.meta.url));
const TOTAL = 1500;
const PEOPLE = ['Alice Archer <alice@example.com>', 'Bob Baker <bob@example.com>', 'Carol Cole <carol@example.com>'];

/**
 * `TOTAL` commits through fast-import: main with a short topic merged every
 * 250 commits and once near the top, and a branch "far" whose tip is the
 * newest commit and whose
 * parent is 150 rows down the list (the topic near the top takes two).
 */
function longHistory(sandbox, name) {
  const repo = sandbox.repo(name);
  let stream = '';
  let mark = 0;
  const commit = (ref, msg, when, author, from, merge, file) => {
    mark += 1;
    const body = `${msg}\n`;
    stream += `commit ${ref}\nmark :${mark}\nauthor ${author} ${when} +0000\ncommitter ${author} ${when} +0000\n`;
    stream += `data ${Buffer.byteLength(msg)}\n${msg}\n`;
    if (from) stream += `from :${from}\n`;
    if (merge) stream += `merge :${merge}\n`;
    stream += `M 100644 inline ${file}\ndata ${Buffer.byteLength(body)}\n${body}\n`;
    return mark;
  };
  const main = [];
  let tip = null;
  let count = 0;
  while (count < TOTAL - 1) {
    const i = main.length;
    const when = EPOCH + 3600 * i;
    // The last topic lands near the top, where the graph is compared.
    if ((i > 10 && i % 250 === 0) || count === TOTAL - 12) {
      const a = commit('refs/heads/main', `Topic ${i} part 1`, when - 3000, PEOPLE[(i + 1) % 3], main[i - 3], null, `topic${i}.txt`);
      const b = commit('refs/heads/main', `Topic ${i} part 2`, when - 2000, PEOPLE[(i + 2) % 3], a, null, `topic${i}.txt`);
      tip = commit('refs/heads/main', `Merge topic ${i}`, when, PEOPLE[i % 3], tip, b, `merge${i}.txt`);
      count += 3;
    } else {
      tip = commit('refs/heads/main', i === 0 ? 'Root commit' : `Change ${i}`, when, PEOPLE[i % 3], tip, null, 'main.txt');
      count += 1;
    }
    main.push(tip);
  }
  commit('refs/heads/far', 'Revive an old idea', EPOCH + 3600 * (main.length + 1), PEOPLE[2], main[main.length - 148], null, 'idea.txt');
  sandbox.git(repo.path, ['fast-import', '--quiet'], { input: stream });
  repo.git('reset', '-q', '--hard');
  return repo;
}

const selected = (app) =>
  app.eval(() => {
    const row = document.querySelector('.history .row.on');
    return row ? { id: row.id, summary: row.querySelector('.summary')?.textContent ?? null } : null;
  });

/** Whether the row is inside the list's visible part. */
const inView = (app, id) =>
  app.eval((rid) => {
    const row = document.getElementById(rid);
    const box = document.querySelector('.history .hist-scroll')?.getBoundingClientRect();
    if (!row || !box) return false;
    const r = row.getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  }, id);

/** Picks a scheme in the Appearance sheet and closes it. */
async function useScheme(app, name, id) {
  await app.click('button[aria-label="Appearance"]');
  await app.click('.schemes button[role="radio"]', { text: name });
  await app.waitFor((s) => document.documentElement.dataset.theme === s, { args: [id], message: `the ${name} scheme` });
  await app.wd.actions().sendKeys(Key.ESCAPE).perform();
  await app.waitFor(() => !document.querySelector('.schemes'), { message: 'the sheet to close' });
}

/**
 * The graph canvas as a PNG, compared with the reference picture (2% fuzz,
 * no pixel may differ beyond it). CORVALENT_E2E_UPDATE_REFERENCE=1 writes the
 * reference instead.
 */
async function compareGraph(j, app, name) {
  // Two frames, so that the drawing after the scheme change has landed.
  await app.eval(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const url = await app.eval(() => document.querySelector('.history canvas.hist-canvas').toDataURL('image/png'));
  const got = join(j.out, `graph-${name}.png`);
  writeFileSync(got, url.replace(/^data:image\/png;base64,/, ''), 'base64');
  const ref = join(REFERENCE, `graph-${name}.png`);
  if (process.env.CORVALENT_E2E_UPDATE_REFERENCE === '1') {
    copyFileSync(got, ref);
    return;
  }
  assert.ok(existsSync(ref), `no reference picture ${ref}`);
  // compare prints the count of differing pixels on stderr; it exits 1 when there are some, 2 on trouble.
  const r = spawnSync('compare', ['-metric', 'AE', '-fuzz', '2%', ref, got, join(j.out, `graph-${name}.diff.png`)], { encoding: 'utf8' });
  if (r.status !== 0 && r.status !== 1) throw new Error(`compare failed: ${r.stderr}`);
  const differing = r.stderr;
  assert.equal(String(differing).trim().split(/\s/)[0], '0', `the ${name} graph differs from ${ref} (see ${got})`);
}

journey('a long history pages in, reaches both ends, follows a far parent, and draws its lanes', import.meta.url, async (j) => {
  const repo = longHistory(j.sandbox, 'long');
  const rows = repo.git('log', '--topo-order', '--all', '--format=%H').split('\n');
  assert.equal(rows.length, TOTAL);
  const far = repo.git('rev-parse', 'far');
  const parent = repo.git('rev-parse', 'far^');
  assert.equal(rows.indexOf(far), 0);
  assert.equal(rows.indexOf(parent), 150);

  const started = Date.now();
  const app = await j.launch({ args: [repo.path] });
  j.t.diagnostic(`booted ${Date.now() - started} ms after launch`);
  await app.waitFor(() => document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)').length > 10, { message: 'the first rows' });
  j.t.diagnostic(`first rows ${Date.now() - started} ms after launch`);
  assert.deepEqual((await app.texts('.history .row[id^="commit-"] .summary')).slice(0, 3), repo.git('log', '--topo-order', '--all', '-3', '--format=%s').split('\n'));

  // The newest commit's parent link: the selection goes 150 rows down and stays in view.
  await app.click('#commit-0');
  const link = await app.find('.detail-col dd .link-btn', { text: parent.slice(0, 7) });
  await link.click();
  await app.waitFor(() => document.querySelector('.history .row.on')?.id === 'commit-150', { message: 'the parent selected' });
  assert.ok(await inView(app, 'commit-150'));
  assert.equal((await selected(app)).summary, repo.git('log', '-1', '--format=%s', parent));

  // End: the root, which has no parent.
  await app.eval(() => document.getElementById('history-list').focus());
  await app.wd.actions().sendKeys(Key.END).perform();
  await app.waitFor((n) => document.querySelector('.history .row.on')?.id === `commit-${n}`, { args: [TOTAL - 1], message: 'the root selected' });
  assert.equal((await selected(app)).summary, 'Root commit');
  await app.find('.detail-col dd', { text: 'none, this is the first commit' });
  assert.ok(await inView(app, `commit-${TOTAL - 1}`));

  // Home: back at the top, then the lanes as pixels.
  await app.wd.actions().sendKeys(Key.HOME).perform();
  await app.waitFor(() => document.querySelector('.history .row.on')?.id === 'commit-0' && document.querySelector('.history .hist-scroll').scrollTop === 0, {
    message: 'the top again',
  });
  await useScheme(app, 'Light', 'light');
  await compareGraph(j, app, 'light');
  await useScheme(app, 'Greyscale', 'greyscale');
  await compareGraph(j, app, 'greyscale');
});

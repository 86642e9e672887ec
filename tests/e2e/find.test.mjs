// Finding commits by author: the count git gives, stepping through matches,
// dimming the others, and back to the whole history. Then a message typed key
// by key: each pause starts a search, and a newer one stops the older one's git.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';
import { poll } from './lib/wait.mjs';

const PEOPLE = [
  { name: 'Alice Archer', email: 'alice@example.com' },
  { name: 'Bob Baker', email: 'bob@example.com' },
  { name: 'Carol Cole', email: 'carol@example.com' },
  { name: 'Malice Moore', email: 'mm@example.com' },
];

/** The rows on screen: position id, summary, dimmed. */
const shown = (app) =>
  app.eval(() =>
    [...document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)')].map((r) => ({
      id: r.id,
      summary: r.querySelector('.summary').textContent,
      dim: r.classList.contains('dim'),
    })),
  );
const selectedSummary = (app) => app.eval(() => document.querySelector('.history .row.on .summary')?.textContent ?? null);

journey('finds commits by author, steps through them, dims the rest, and closes', import.meta.url, async (j) => {
  const repo = j.repo('find');
  // Alice on every third commit; "Malice" also matches "alice" the way git matches authors.
  for (let i = 0; i < 24; i++) {
    const who = i === 10 ? PEOPLE[3] : PEOPLE[i % 3];
    const body = { 4: '\n\nFixes a memory leak.', 9: '\n\nUses less memory.', 17: '\n\nAnother memory leak.' }[i] ?? '';
    repo.commit(`Commit ${i + 1} by ${who.name.split(' ')[0]}${body}`, { 'f.txt': `${i}\n` }, { author: who });
  }
  const expected = repo.git('log', '--all', '-i', '--fixed-strings', '--author=alice', '--format=%s').split('\n');
  assert.equal(expected.length, 9);

  // A git first on PATH that holds every message search but the whole query's
  // until it is stopped, noting its own process and the child it waits on.
  const QUERY = 'memory leak';
  const held = join(j.sandbox.root, 'held');
  mkdirSync(held);
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  j.sandbox.script(
    'git',
    `#!/bin/sh
for a in "$@"; do
  case "$a" in --grep=*)
    printf '%s\\n' "\${a#--grep=}" >> '${held}/searches.log'
    if [ "\${a#--grep=}" != '${QUERY}' ]; then
      sleep 600 &
      echo "$$ $!" > "${held}/run-$$.tmp"
      mv "${held}/run-$$.tmp" "${held}/run-$$"
      wait
      exit 1
    fi;;
  esac
done
exec '${realGit}' "$@"
`,
  );
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
    } catch {
      return false;
    }
    let stat;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      return false;
    }
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  };
  /** The held searches whose shell or child still runs. */
  const heldAlive = () =>
    readdirSync(held)
      .filter((f) => /^run-\d+$/.test(f))
      .filter((f) => readFileSync(join(held, f), 'utf8').trim().split(' ').map(Number).some(alive));
  const heldRuns = () => readdirSync(held).filter((f) => /^run-\d+$/.test(f)).length;

  const app = await j.launch({ args: [repo.path] });
  await app.waitFor(() => document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)').length === 24, { message: 'the history' });

  // The find command: the field has the focus.
  await app.keys('ctrl+f');
  await app.waitFor(() => document.activeElement?.id === 'find-text', { message: 'the find field focused' });

  await app.type('.find input[aria-label="Author"]', 'alice');
  await app.waitFor((n) => document.querySelector('.find .find-count')?.textContent === `${n} matches`, {
    args: [expected.length],
    message: `"${expected.length} matches"`,
  });
  // Only matches: the list holds just them, in history order.
  await app.waitFor((n) => document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)').length === n, {
    args: [expected.length],
    message: 'only the matching rows',
  });
  assert.deepEqual((await shown(app)).map((r) => r.summary), expected);

  // The selection is on the first match; Enter steps from match to match.
  const selectedIs = (summary, message) =>
    app.waitFor((s) => document.querySelector('.history .row.on .summary')?.textContent === s, { args: [summary], message });
  await selectedIs(expected[0], 'the first match selected');
  await app.type('.find input[aria-label="Author"]', Key.ENTER);
  await selectedIs(expected[1], 'the second match selected');
  await app.type('.find input[aria-label="Author"]', Key.ENTER);
  await selectedIs(expected[2], 'the third match selected');

  // Only matches off: everything again, the others dimmed.
  await app.click('.find .find-only input[type="checkbox"]');
  await app.waitFor(() => document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)').length === 24, { message: 'every row' });
  const all = await shown(app);
  assert.deepEqual(all.filter((r) => !r.dim).map((r) => r.summary), expected);
  assert.equal(all.filter((r) => r.dim).length, 24 - expected.length);
  assert.equal(await selectedSummary(app), expected[2]);

  // Escape: the bar closes, the whole history undimmed.
  await app.eval(() => document.querySelector('.find input[aria-label="Author"]').focus());
  await app.wd.actions().sendKeys(Key.ESCAPE).perform();
  await app.waitFor(() => !document.querySelector('.find'), { message: 'the find bar to close' });
  const after = await shown(app);
  assert.equal(after.length, 24);
  assert.ok(after.every((r) => !r.dim));

  // A message typed a key at a time, each pause longer than the bar's delay:
  // every pause may start a search, and a newer one stops the older one's git,
  // so at most one held search runs once the next has started.
  await app.keys('ctrl+f');
  await app.waitFor(() => document.activeElement?.id === 'find-text', { message: 'the find field focused' });
  for (let k = 1; k <= QUERY.length; k++) {
    await app.type('#find-text', QUERY[k - 1]);
    await app.waitFor((t) => document.getElementById('find-text')?.value === t, { args: [QUERY.slice(0, k)], message: `the field to hold "${QUERY.slice(0, k)}"` });
    if (k === 1) await poll(() => heldRuns() === 1, { message: 'the first search held' });
    else await sleep(250);
    await poll(() => heldAlive().length <= 1, { message: 'at most one held search running', seen: heldAlive });
  }
  const matching = repo.git('log', '--all', '-i', '--fixed-strings', `--grep=${QUERY}`, '--format=%s').split('\n');
  assert.equal(matching.length, 2);
  await app.waitFor((n) => document.querySelector('.find .find-count')?.textContent === `${n} matches`, {
    args: [matching.length],
    message: `"${matching.length} matches" for "${QUERY}"`,
  });
  assert.deepEqual((await shown(app)).map((r) => r.summary), matching);
  await poll(() => heldAlive().length === 0, { message: 'every held search stopped', seen: heldAlive });
  const searched = readFileSync(join(held, 'searches.log'), 'utf8').trim().split('\n');
  assert.equal(searched.at(-1), QUERY);
  j.t.diagnostic(`searches started: ${searched.length}`);

  // Closing the bar while a search runs stops that search's git.
  const before = heldRuns();
  await app.type('#find-text', 's');
  await poll(() => heldRuns() > before && heldAlive().length === 1, { message: 'the search for "memory leaks" held', seen: heldAlive });
  await app.wd.actions().sendKeys(Key.ESCAPE).perform();
  await app.waitFor(() => !document.querySelector('.find'), { message: 'the find bar to close' });
  await poll(() => heldAlive().length === 0, { message: 'the held search stopped with the bar', seen: heldAlive });
});

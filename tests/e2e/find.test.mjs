// Finding commits by author: the count git gives, stepping through matches,
// dimming the others, and back to the whole history.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';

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
    repo.commit(`Commit ${i + 1} by ${who.name.split(' ')[0]}`, { 'f.txt': `${i}\n` }, { author: who });
  }
  const expected = repo.git('log', '--all', '-i', '--fixed-strings', '--author=alice', '--format=%s').split('\n');
  assert.equal(expected.length, 9);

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
});

import { describe, expect, it } from 'vitest';
import { both, latest, type Latest } from './latest';

describe('latest', () => {
  // Each case runs calls against one helper and reads which replies may be stored.
  it.each<[string, (l: Latest) => boolean[], boolean[]]>([
    [
      'a reply that comes after a newer call is dropped; the newer is stored',
      (l) => {
        const older = l.take();
        const newer = l.take();
        return [older.current(), newer.current()];
      },
      [false, true],
    ],
    [
      'calls that join the round under way count until the next take',
      (l) => {
        const a = l.join();
        const b = l.join();
        const before = [a.current(), b.current()];
        l.take();
        return [...before, a.current(), b.current()];
      },
      [true, true, false, false],
    ],
    [
      'a reset drops every call in flight; calls after it count',
      (l) => {
        const taken = l.take();
        const joined = l.join();
        l.drop();
        return [taken.current(), joined.current(), l.join().current(), l.take().current()];
      },
      [false, false, true, true],
    ],
    [
      'kept in any order: an older reply after a newer one was kept is dropped',
      (l) => {
        const older = l.take();
        const newer = l.take();
        return [l.keep(newer), l.keep(older)];
      },
      [true, false],
    ],
    [
      'kept in any order: replies in their own order are each kept',
      (l) => {
        const older = l.take();
        const newer = l.take();
        return [l.keep(older), l.keep(newer)];
      },
      [true, true],
    ],
    [
      'a reset drops a reply to be kept, not those asked after it',
      (l) => {
        const before = l.take();
        l.drop();
        const after = l.take();
        return [l.keep(before), l.keep(after)];
      },
      [false, true],
    ],
  ])('%s', (_, run, want) => {
    expect(run(latest())).toEqual(want);
  });

  it('combines two guards for one reply: it counts only while both do', () => {
    const pages = latest();
    const repos = latest();
    const reply = both(pages.join(), repos.join());
    const seen = [reply.current()];
    repos.drop(); // the repository was left
    seen.push(reply.current());
    const next = both(pages.join(), repos.join());
    seen.push(next.current());
    pages.take(); // a newer read of the pages
    seen.push(next.current());
    expect(seen).toEqual([true, false, true, false]);
  });

  it('keeps each helper to its own calls', () => {
    const a = latest();
    const b = latest();
    const mine = a.take();
    b.take();
    b.drop();
    expect(mine.current()).toBe(true);
  });
});

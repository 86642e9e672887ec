// A fresh window shares nothing with the last: its parts start again, and what
// the last one still had under way is stopped.
import { beforeEach, describe, expect, it } from 'vitest';
import { freshWindow, windowPart } from './windowState';
import { getState, initialState, set } from './store';
import { openRepository } from './page/repository';
import { historyCache } from './history/cache';
import { FakeBackend, scriptRepositories, settle } from './test/fakeBackend';

describe('the window’s parts', () => {
  it('makes each part once a window, and again after a fresh start, stopping the old one', () => {
    const dropped: number[][] = [];
    let made = 0;
    const part = windowPart(
      () => [++made],
      (value) => dropped.push(value),
    );
    const first = part();
    expect(part()).toBe(first);
    set({ draft: 'kept until the window starts again' });
    freshWindow();
    expect(dropped).toEqual([[1]]);
    expect(getState()).toEqual(initialState());
    expect(part()).toEqual([2]);
    freshWindow();
    expect(dropped).toEqual([[1], [2]]);
  });
});

describe('a fresh window after one at work', () => {
  let fake: FakeBackend;
  beforeEach(async () => {
    freshWindow();
    fake = scriptRepositories(new FakeBackend().install());
    await openRepository('/r');
    await settle();
  });

  it('keeps no history of the last window, nor its page reads still coming', async () => {
    expect(historyCache().repo).toBe('/r');
    fake.defer('log_page');
    const reopened = openRepository('/r');
    const late = await fake.next('log_page');
    freshWindow();
    expect(historyCache()).toMatchObject({ repo: null, loaded: false, total: 0 });
    late.resolve({ offset: 0, total: 1, maxLanes: 1, rows: [] });
    await reopened.catch(() => {});
    await settle();
    expect(historyCache()).toMatchObject({ repo: null, loaded: false });
  });
});

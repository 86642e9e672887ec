import { beforeEach, expect, it, vi } from 'vitest';
import { resetPage, startPage } from './page/boot';
import { getState, resetState } from './store';
import { resetHistory } from './history/cache';
import { FakeBackend, scriptRepositories } from './test/fakeBackend';

let fake: FakeBackend;

beforeEach(() => {
  resetPage();
  resetState();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install());
});

it('opens every one of many folders handed over at once, each in a tab', async () => {
  await startPage();
  const paths = Array.from({ length: 50 }, (_, i) => `/r${i}`);
  for (const p of paths) fake.emit('open-repo', p, 'main');
  await vi.waitFor(() => expect(getState().repoTabs).toHaveLength(50), { timeout: 20000 });
  expect([...getState().repoTabs].sort()).toEqual([...paths].sort());
  expect(getState().repo?.path).toBe('/r49');
});

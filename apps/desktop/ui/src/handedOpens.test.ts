import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { startPage } from './page/boot';
import { getState } from './store';
import { resetHistory } from './history/cache';
import { FakeBackend, repoInfo, scriptRepositories } from './test/fakeBackend';
import { freshWindow } from './windowState';

let fake: FakeBackend;

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install());
});

afterEach(() => {
  window.history.replaceState(null, '', '/');
});

it('opens every one of many folders handed over at once, each in a tab', async () => {
  await startPage();
  const paths = Array.from({ length: 50 }, (_, i) => `/r${i}`);
  for (const p of paths) fake.emit('open-repo', p, 'main');
  await vi.waitFor(() => expect(getState().repoTabs).toHaveLength(50), { timeout: 20000 });
  expect([...getState().repoTabs].sort()).toEqual([...paths].sort());
  expect(getState().repo?.path).toBe('/r49');
});

// A cold launch with several folders starts the window on the first and
// hands it the others; a second launch may hand its folders over meanwhile.
it('opens folders handed over while the start repository is still opening after it', async () => {
  window.history.replaceState(null, '', '/?repo=%2Fstart');
  let release = () => {};
  const held = new Promise<void>((resolve) => {
    release = resolve;
  });
  fake.reply('open_repo', async (a) => {
    if (a.path === '/start') await held;
    return repoInfo(String(a.path));
  });
  const booted = startPage();
  await vi.waitFor(() => expect(fake.callsOf('open_repo')).toEqual([{ path: '/start' }]));
  const handed = ['/h0', '/h1', '/h2'];
  for (const p of handed) fake.emit('open-repo', p, 'main');
  release();
  await booted;
  await vi.waitFor(() => expect(getState().repoTabs).toEqual(['/start', ...handed]));
  expect(getState().repo?.path).toBe('/h2');
  expect(fake.callsOf('open_repo').map((a) => a.path)).toEqual(['/start', ...handed]);
});

it('says in one notice which handed folders were not opened', async () => {
  await startPage();
  fake.emit('launch-notice', "2 folders weren't opened: /x doesn't exist. /y is not a folder.", 'main');
  await vi.waitFor(() =>
    expect(getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', "2 folders weren't opened: /x doesn't exist. /y is not a folder."],
    ]),
  );
});

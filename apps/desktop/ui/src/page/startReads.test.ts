// The start repository's open and first history page, read ahead of the
// page's boot, are the ones its first open uses, and only for that open.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { startPage } from './boot';
import { readStartAhead } from './startReads';
import { openRepository } from './repository';
import { getState } from '../store';
import { historyCache, historyStore, PAGE, resetHistory } from '../history/cache';
import { homeFolder } from '../platform';
import { FakeBackend, logRow, repoInfo, scriptRepositories } from '../test/fakeBackend';
import { freshWindow } from '../windowState';

let fake: FakeBackend;

// Each repository's history has its own length, to tell whose page is shown.
const totals: Record<string, number> = { '/start': 3, '/top': 5, '/other': 2 };

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install());
  fake.reply('log_page', (a) => {
    const total = totals[String(a.repo)] ?? 0;
    return { total, offset: 0, maxLanes: 1, rows: Array.from({ length: total }, (_, i) => logRow(i)) };
  });
});

afterEach(() => {
  window.history.replaceState(null, '', '/');
});

it.each([
  // The address names the repository's own path: both reads are used, none repeated.
  { query: '/start', top: '/start', pages: ['/start'] },
  // It resolves elsewhere (a sub-folder): the page read ahead is dropped, the top's is read.
  { query: '/start', top: '/top', pages: ['/start', '/top'] },
])('reads $query ahead and shows $top', async ({ query, top, pages }) => {
  fake.reply('open_repo', (a) => repoInfo(a.path === query ? top : String(a.path)));
  window.history.replaceState(null, '', `/?repo=${encodeURIComponent(query)}`);
  readStartAhead(PAGE);
  // Sent while the script still runs, before it goes on to render.
  expect(fake.calls.map((c) => c.cmd)).toEqual(['log_page', 'open_repo', 'resolve_location']);
  // Asked before the boot has run at all.
  await vi.waitFor(() => expect(fake.callsOf('log_page')).toEqual([{ repo: query, offset: 0, limit: PAGE }]));
  expect(fake.callsOf('open_repo')).toEqual([{ path: query }]);
  // The first rows' page goes out ahead of everything else.
  expect(fake.calls[0]?.cmd).toBe('log_page');
  await startPage();
  await vi.waitFor(() => expect(historyCache().total).toBe(totals[top]));
  expect(getState().repo?.path).toBe(top);
  expect(historyCache().repo).toBe(top);
  expect(fake.callsOf('open_repo')).toEqual([{ path: query }]);
  expect(fake.callsOf('log_page').map((a) => a.repo)).toEqual(pages);
});

it('says a failed start open once and asks afresh when the same folder is opened again', async () => {
  fake.fail('open_repo', { code: 'not_found', message: 'No repository at /start.' });
  window.history.replaceState(null, '', '/?repo=%2Fstart');
  readStartAhead(PAGE);
  await startPage();
  expect(getState().repo).toBeNull();
  expect(getState().toasts.filter((t) => t.kind === 'error')).toHaveLength(1);
  fake.reply('open_repo', (a) => repoInfo(String(a.path)));
  await openRepository('/start');
  await vi.waitFor(() => expect(historyCache().total).toBe(3));
  expect(fake.callsOf('open_repo')).toHaveLength(2);
  expect(fake.callsOf('log_page')).toHaveLength(2);
});

it('reads nothing ahead for a window whose address names no repository', async () => {
  readStartAhead(PAGE);
  await startPage();
  expect(fake.callsOf('open_repo')).toEqual([]);
  expect(fake.callsOf('log_page')).toEqual([]);
});

it('draws the start repository with its rows when its page came first', async () => {
  fake.reply('open_repo', (a) => repoInfo(String(a.path)));
  window.history.replaceState(null, '', '/?repo=%2Fstart');
  readStartAhead(PAGE);
  await vi.waitFor(() => expect(fake.callsOf('log_page')).toHaveLength(1));
  await new Promise((r) => setTimeout(r, 0));
  // Every state the history passes through once the repository is set.
  const seen: { repo: string | null; loaded: boolean }[] = [];
  const off = historyStore.subscribe((c) => seen.push({ repo: c.repo, loaded: c.loaded }));
  await startPage();
  off();
  expect(historyCache().total).toBe(3);
  // No state of /start without its rows: nothing drew placeholders in between.
  expect(seen.filter((c) => c.repo === '/start')).toEqual([{ repo: '/start', loaded: true }]);
  expect(fake.callsOf('log_page')).toHaveLength(1);
});

it('reads the home folder with the script, once', async () => {
  fake.reply('resolve_location', '/home/ada');
  readStartAhead(PAGE);
  await vi.waitFor(() => expect(fake.callsOf('resolve_location')).toEqual([{ input: '~' }]));
  await startPage();
  expect(fake.callsOf('resolve_location')).toEqual([{ input: '~' }]);
  expect(homeFolder()).toBe('/home/ada');
});

it.each([
  // The faces come in after the open: the repository is drawn once they are in.
  { faces: 'load' as const },
  // They never come: the rows are drawn without them after a moment.
  { faces: 'never' as const },
])('draws the start repository once its faces are in ($faces)', async ({ faces }) => {
  let loadFaces = () => {};
  const loaded = new Promise<void>((resolve) => (loadFaces = resolve));
  const load = vi.fn((_font: string) => loaded.then(() => []));
  // The web view's face set; the test document has none.
  Object.defineProperty(document, 'fonts', { configurable: true, value: { load } });
  try {
    fake.reply('open_repo', (a) => repoInfo(String(a.path)));
    window.history.replaceState(null, '', '/?repo=%2Fstart');
    readStartAhead(PAGE);
    expect(load.mock.calls.map(([f]) => f)).toEqual(["13px 'Geist Variable'", "12px 'Intel One Mono'"]);
    const started = startPage();
    await vi.waitFor(() => expect(fake.callsOf('open_repo')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    // The open has answered; the window is not drawn with fallback faces meanwhile.
    expect(getState().repo).toBeNull();
    expect(getState().drawn).toBe('none');
    if (faces === 'load') loadFaces();
    await vi.waitFor(() => expect(getState().repo?.path).toBe('/start'));
    await started;
    expect(historyCache().total).toBe(3);
  } finally {
    delete (document as { fonts?: unknown }).fonts;
  }
});

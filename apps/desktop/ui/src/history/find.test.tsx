import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { FindBar } from './FindBar';
import { FIND_DELAY_MS, closeFind, dateFieldSeconds, dateFieldValue, logFilter, openFind, runSearch, setFindFilter, stepMatch } from './find';
import { getState, set } from '../store';
import { refresh } from '../page/refresh';
import { selectRow } from './selection';
import { resetHistory } from './cache';
import { FakeBackend, repoInfo, scriptRepositories, settle } from '../test/fakeBackend';
import { WAIT_MS } from '../test/limits';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';


/** Waits for a check, with room for a machine busy with other builds. */
const waitLong = <T,>(check: () => T) => vi.waitFor(check, { timeout: WAIT_MS });
let fake: FakeBackend;

beforeEach(() => {
  installRegistry(pageRegistry());
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install(), (p) => p, 50);
  set({ repo: repoInfo('/r') });
});

afterEach(() => {
  vi.useRealTimers();
});

const toasts = () => getState().toasts.map((t) => t.text);

describe('searching', () => {
  it('starts one search 180 ms after the last of three keystrokes', async () => {
    vi.useFakeTimers();
    fake.reply('log_search', [4, 9]);
    for (const text of ['f', 'fi', 'fix']) {
      setFindFilter({ text });
      vi.advanceTimersByTime(100);
    }
    expect(fake.callsOf('log_search')).toEqual([]);
    vi.advanceTimersByTime(FIND_DELAY_MS - 100);
    await waitLong(() => expect(getState().search.matches).toEqual([4, 9]));
    expect(fake.callsOf('log_search')).toEqual([
      { repo: '/r', filter: { text: 'fix', author: null, path: null, since: null, until: null } },
    ]);
    // The selected row 0 is not a match: the first match is selected.
    expect(getState().selIndex).toBe(4);
  });

  it('clears the matches without a call when the filter becomes empty', async () => {
    set({ search: { ...getState().search, matches: [1, 2], filter: { text: '  ', author: '', path: null, since: null, until: null } } });
    await runSearch();
    expect(getState().search.matches).toBeNull();
    expect(fake.callsOf('log_search')).toEqual([]);
  });

  it('keeps a selected row that matches', async () => {
    fake.reply('log_search', [2, 7]);
    selectRow(7);
    set((s) => ({ search: { ...s.search, filter: { ...s.search.filter, author: 'ada' } } }));
    await runSearch();
    expect(getState().selIndex).toBe(7);
  });

  it('drops replies and failures of older searches', async () => {
    fake.defer('log_search');
    set((s) => ({ search: { ...s.search, filter: { ...s.search.filter, text: 'a' } } }));
    const first = runSearch();
    const second = runSearch();
    const third = runSearch();
    const [d1, d2, d3] = [await fake.next('log_search'), await fake.next('log_search'), await fake.next('log_search')];
    d3.resolve([5]);
    await third;
    d1.resolve([1, 2, 3]);
    d2.reject({ code: 'git', message: 'late' });
    await Promise.all([first, second]);
    expect(getState().search).toMatchObject({ matches: [5], busy: false });
    expect(toasts()).toEqual([]);
  });

  it('closing the bar ends a search still running, and only then', async () => {
    set((s) => ({ search: { ...s.search, open: true, filter: { ...s.search.filter, text: 'leak' } } }));
    fake.defer('log_search');
    const running = runSearch();
    const d = await fake.next('log_search');
    closeFind();
    await waitLong(() => expect(fake.callsOf('log_search_end')).toEqual([{}]));
    d.reject({ code: 'invalid', message: 'stopped' });
    await running;
    expect(getState().search).toMatchObject({ open: false, matches: null, busy: false });
    expect(toasts()).toEqual([]);
    // Nothing runs: closing asks nothing.
    openFind();
    closeFind();
    await settle();
    expect(fake.callsOf('log_search_end')).toHaveLength(1);
  });

  it('reports a failure of the latest search and keeps the previous matches', async () => {
    set((s) => ({ search: { ...s.search, matches: [3], filter: { ...s.search.filter, path: 'src' } } }));
    fake.fail('log_search', { code: 'git', message: 'bad pattern' });
    await runSearch();
    expect(getState().search).toMatchObject({ matches: [3], busy: false });
    expect(toasts()).toEqual(["Couldn't search the history. bad pattern"]);
  });

  it('runs again at the end of a refresh while it has matches', async () => {
    fake.reply('log_search', [1]);
    set((s) => ({ search: { ...s.search, matches: [0], filter: { ...s.search.filter, text: 'x' } } }));
    await refresh();
    expect(fake.callsOf('log_search')).toHaveLength(1);
    expect(getState().search.matches).toEqual([1]);
  });

  it('trims the request fields and sends blank ones as null', () => {
    expect(logFilter({ text: ' fix ', author: '  ', path: 'src/*.ts', since: 5 })).toEqual({
      text: 'fix',
      author: null,
      path: 'src/*.ts',
      since: 5,
      until: null,
    });
  });
});

describe('stepMatch', () => {
  it.each([
    { from: 10, dir: 1, want: 25 },
    { from: 25, dir: 1, want: 3 },
    { from: 3, dir: -1, want: 25 },
    { from: 10, dir: -1, want: 3 },
    { from: 11, dir: 1, want: 25 },
    { from: 11, dir: -1, want: 10 },
    { from: 0, dir: -1, want: 25 },
  ] as const)('from $from by $dir', ({ from, dir, want }) => {
    set((s) => ({ selIndex: from, search: { ...s.search, matches: [3, 10, 25] } }));
    stepMatch(dir);
    expect(getState().selIndex).toBe(want);
  });

  it('does nothing without matches', () => {
    set({ selIndex: 4 });
    stepMatch(1);
    set((s) => ({ search: { ...s.search, matches: [] } }));
    stepMatch(-1);
    expect(getState().selIndex).toBe(4);
  });
});

describe('date fields', () => {
  // Node reads TZ again whenever it is set.
  const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
  const tz = env.TZ;
  afterEach(() => {
    if (tz === undefined) delete env.TZ;
    else env.TZ = tz;
  });

  it.each([
    { zone: 'America/New_York', since: Date.UTC(2024, 2, 1, 5) / 1000, until: Date.UTC(2024, 2, 2, 4, 59, 59) / 1000 },
    { zone: 'Asia/Kolkata', since: Date.UTC(2024, 1, 29, 18, 30) / 1000, until: Date.UTC(2024, 2, 1, 18, 29, 59) / 1000 },
  ])('2024-03-01 in $zone', ({ zone, since, until }) => {
    env.TZ = zone;
    expect(dateFieldSeconds('2024-03-01', false)).toBe(since);
    expect(dateFieldSeconds('2024-03-01', true)).toBe(until);
    expect(dateFieldValue(since)).toBe('2024-03-01');
    expect(dateFieldValue(until)).toBe('2024-03-01');
  });

  it('treats empty and malformed values as none', () => {
    expect([dateFieldSeconds('', false), dateFieldSeconds('2024-3-1', true), dateFieldValue(null)]).toEqual([null, null, '']);
  });
});

describe('the bar', () => {
  it('opens on History with the field focused, and closes back to the whole history', async () => {
    set({ tab: 'changes', sheet: 'branch', palette: true });
    render(<FindBar />);
    const list = document.createElement('div');
    list.id = 'history-list';
    list.tabIndex = 0;
    document.body.append(list);
    act(() => openFind());
    expect(getState()).toMatchObject({ tab: 'history', sheet: null, palette: false });
    await waitLong(() => expect(document.activeElement?.id).toBe('find-text'));
    fake.reply('log_search', [1, 2]);
    fireEvent.change(screen.getByPlaceholderText('Message or commit hash'), { target: { value: 'fix' } });
    await waitLong(() => expect(screen.getByText('2 matches')).toBeInTheDocument());
    fireEvent.keyDown(screen.getByRole('search'), { key: 'Enter' });
    expect(getState().selIndex).toBe(2);
    fireEvent.keyDown(screen.getByRole('search'), { key: 'Enter', shiftKey: true });
    expect(getState().selIndex).toBe(1);
    fireEvent.keyDown(screen.getByRole('search'), { key: 'Escape' });
    expect(getState().search).toMatchObject({ open: false, matches: null, only: true, filter: { text: null } });
    await waitLong(() => expect(document.activeElement).toBe(list));
    list.remove();
  });

  it.each([
    { busy: true, matches: null, text: 'Searching…' },
    { busy: false, matches: [], text: 'No matches' },
    { busy: false, matches: [7], text: '1 match' },
  ])('shows “$text”', ({ busy, matches, text }) => {
    set((s) => ({ search: { ...s.search, open: true, busy, matches } }));
    render(<FindBar />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('sends the date fields as local day bounds and the check box as Only matches', async () => {
    vi.useFakeTimers();
    fake.reply('log_search', []);
    render(<FindBar />);
    // Empty fields are marked so the style sheet draws no date in them (the web view would draw today's).
    expect(screen.getByLabelText('From')).toHaveAttribute('data-empty');
    expect(screen.getByLabelText('To')).toHaveAttribute('data-empty');
    fireEvent.change(screen.getByLabelText('From'), { target: { value: '2024-03-01' } });
    expect(screen.getByLabelText('From')).not.toHaveAttribute('data-empty');
    fireEvent.change(screen.getByLabelText('To'), { target: { value: '2024-03-02' } });
    fireEvent.click(screen.getByLabelText('Only matches'));
    vi.advanceTimersByTime(FIND_DELAY_MS);
    await waitLong(() => expect(fake.callsOf('log_search')).toHaveLength(1));
    const filter = fake.callsOf('log_search')[0].filter as { since: number; until: number };
    expect([filter.since, filter.until]).toEqual([
      new Date(2024, 2, 1).getTime() / 1000,
      new Date(2024, 2, 2, 23, 59, 59).getTime() / 1000,
    ]);
    expect(getState().search.only).toBe(false);
    closeFind();
  });
});

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { HistoryView } from './HistoryView';
import { ensureHistoryRange, historyCache, reloadHistory, resetHistory } from './cache';
import { installSelectionFollowing, jumpToRevision } from './selection';
import { commitMenuItems, openCommitMenu, type OnHead } from './commitMenu';
import { emptyRegistry, installRegistry, registry } from '../registry';
import { getState, set, type MenuItem } from '../store';
import { selectRow } from './selection';
import { FakeBackend, logRow, repoInfo, settle } from '../test/fakeBackend';
import type { LogRow, RefLabel } from '../types';
import { RecordingContext } from '../test/recordingContext';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
/** The backend's log; tests change it between reads. */
let log: LogRow[];

const makeLog = (n: number, prefix = 'c') =>
  Array.from({ length: n }, (_, i) => ({
    ...logRow(i),
    oid: `${prefix}${String(i).padStart(7, '0')}`.padEnd(40, 'f'),
    summary: `${prefix} ${i}`,
    segs: [{ kind: 'through' as const, from: 0, to: 0, color: 0 }],
  }));

function scriptLog(): void {
  fake
    .reply('log_page', (a) => {
      const offset = Math.min(Number(a.offset), log.length);
      return { total: log.length, offset, maxLanes: 2, rows: log.slice(offset, offset + Number(a.limit)) };
    })
    .reply('log_row_of', (a) => {
      const i = log.findIndex((r) => r.oid === a.rev || r.short === a.rev);
      return i < 0 ? null : i;
    });
}

async function openLog(n: number): Promise<void> {
  log = makeLog(n);
  set({ repo: repoInfo('/r') });
  resetHistory('/r');
  await settle(20);
}

const toasts = () => getState().toasts.map((t) => `${t.kind}: ${t.text}`);

let unfollow: (() => void) | null = null;

beforeEach(() => {
  freshWindow();
  fake = new FakeBackend().install();
  scriptLog();
  resetHistory(null);
});

afterEach(() => {
  unfollow?.();
  unfollow = null;
  installRegistry(emptyRegistry());
});

describe('selection following', () => {
  beforeEach(() => {
    unfollow = installSelectionFollowing();
  });

  it('keeps the selected commit when commits added above push it onto a page that is not cached', async () => {
    await openLog(1000);
    selectRow(150);
    const oid = log[150].oid;
    expect(getState().selOid).toBe(oid);
    log = [...makeLog(100, 'n'), ...log];
    await act(() => reloadHistory());
    await settle(20);
    expect(getState().selOid).toBe(oid);
    expect(getState().selIndex).toBe(250);
    expect(fake.callsOf('log_row_of')).toEqual([{ repo: '/r', rev: oid }]);
    expect(historyCache().byOid.get(oid)).toBe(250);
  });

  it('moves with its commit inside the cached page without asking', async () => {
    await openLog(300);
    selectRow(20);
    const oid = log[20].oid;
    log = [...makeLog(5, 'n'), ...log];
    await reloadHistory();
    await settle();
    expect([getState().selIndex, getState().selOid]).toEqual([25, oid]);
    expect(fake.callsOf('log_row_of')).toEqual([]);
  });

  it.each([
    { name: 'it left the log', change: (l: typeof log) => [...makeLog(100, 'n'), ...l.slice(0, 150), ...l.slice(151)], at: 150 },
    { name: 'the log shrank below it', change: (l: typeof log) => l.slice(0, 100), at: 150 },
  ])('selects the top row when the selected commit is gone: $name', async ({ change, at }) => {
    await openLog(1000);
    selectRow(at);
    log = change(log);
    await reloadHistory();
    await settle(20);
    expect(getState().selIndex).toBe(0);
    expect(getState().selOid).toBe(log[0].oid);
  });

  it('keeps the selected commit when a reset from outside shrank the log below its old index', async () => {
    await openLog(1000);
    ensureHistoryRange(880, 920);
    await settle(20);
    selectRow(900);
    const oid = log[900].oid;
    expect(getState().selOid).toBe(oid);
    log = log.slice(800);
    await reloadHistory();
    await settle(20);
    expect([getState().selIndex, getState().selOid]).toEqual([100, oid]);
  });

  it('selects the last row when the log shrank below a selection with no commit known', async () => {
    await openLog(1000);
    log = log.slice(0, 500);
    await reloadHistory();
    set({ selIndex: 900, selOid: null });
    await settle(20);
    expect(getState().selIndex).toBe(499);
    expect(getState().selOid).toBe(log[499].oid);
  });
});

describe('jumpToRevision', () => {
  it('finds a loaded row by oid without a call', async () => {
    await openLog(300);
    set({ tab: 'changes' });
    await jumpToRevision(log[42].oid, 'x');
    expect([getState().tab, getState().selIndex, getState().selOid]).toEqual(['history', 42, log[42].oid]);
    expect(fake.callsOf('log_row_of')).toEqual([]);
  });

  it.each([
    { name: 'not in the history', reply: null, toast: 'info: v9 isn’t in this repository’s history.' },
    { name: 'a failure', fail: { code: 'git', message: 'bad object' }, toast: 'error: Couldn’t find v9. bad object' },
  ])('reports $name and keeps the selection', async ({ reply, fail, toast }) => {
    await openLog(300);
    selectRow(7);
    if (fail) fake.fail('log_row_of', fail);
    else fake.reply('log_row_of', reply);
    await jumpToRevision('v9');
    expect(toasts()).toEqual([toast.replace(/’/g, "'")]);
    expect(getState().selIndex).toBe(7);
  });

  it('drops a lookup that answers after another repository was opened', async () => {
    await openLog(300);
    fake.defer('log_row_of');
    const jump = jumpToRevision('v1');
    const d = await fake.next('log_row_of');
    set({ repo: repoInfo('/other'), selIndex: 0, tab: 'changes' });
    d.resolve(5);
    await jump;
    expect([getState().selIndex, getState().tab]).toEqual([0, 'changes']);
    expect(toasts()).toEqual([]);
  });

  it('turns Only matches off for a row that is not a match, and keeps it for one that is', async () => {
    await openLog(3000);
    const search = { ...getState().search, open: true, only: true, matches: [3, 10] };
    set({ search });
    await jumpToRevision(log[10].oid);
    expect(getState().search.only).toBe(true);
    await jumpToRevision(log[2500].oid, 'deep');
    expect(fake.callsOf('log_row_of')).toEqual([{ repo: '/r', rev: log[2500].oid }]);
    expect(getState().search.only).toBe(false);
    expect(getState().selIndex).toBe(2500);
  });
});

describe('commit menu items', () => {
  const ref = (name: string, kind: RefLabel['kind'], current = false): RefLabel => ({ name, kind, current });
  const labels = (items: MenuItem[]) =>
    items.map((i) => ('label' in i ? `${i.label}${'run' in i && i.disabled ? ' (off)' : ''}${'danger' in i && i.danger ? ' (danger)' : ''}` : '—'));

  beforeEach(() => {
    Object.assign(registry().commit, {
      merge: vi.fn(),
      rebaseOnto: vi.fn(),
      cherryPick: vi.fn(),
      revert: vi.fn(),
      publishTag: vi.fn(),
      removeTag: vi.fn(),
    });
  });

  const HEAD = 'h'.repeat(40);
  it.each([
    {
      name: 'HEAD row',
      head: { branch: 'main', oid: HEAD },
      row: { oid: HEAD, short: 'hhhhhhh', refs: [ref('main', 'local', true)] },
      want: ['Cherry-pick onto main (off)', 'Revert hhhhhhh', 'Interactive rebase from here… (off)', '—', 'Create tag here…', '—', 'Copy commit hash'],
    },
    {
      name: 'row with the current branch and its upstream',
      head: { branch: 'main', oid: HEAD },
      row: { oid: HEAD, short: 'hhhhhhh', refs: [ref('HEAD', 'head', true), ref('main', 'local', true), ref('origin/main', 'remote')] },
      want: ['Merge origin/main into main (off)', 'Cherry-pick onto main (off)', 'Revert hhhhhhh', 'Interactive rebase from here… (off)', '—', 'Create tag here…', '—', 'Copy commit hash'],
    },
    {
      name: 'detached HEAD, another commit',
      head: { branch: null, oid: HEAD },
      row: { oid: 'b'.repeat(40), short: 'bbbbbbb', refs: [] },
      want: ['Merge bbbbbbb into hhhhhhh', 'Rebase hhhhhhh onto bbbbbbb', 'Cherry-pick onto hhhhhhh', 'Revert bbbbbbb', 'Interactive rebase from here…', '—', 'Create tag here…', '—', 'Copy commit hash'],
    },
    {
      name: 'tag row with a branch',
      head: { branch: 'main', oid: HEAD },
      row: { oid: 'b'.repeat(40), short: 'bbbbbbb', refs: [ref('v1.0', 'tag'), ref('feature', 'local')] },
      want: ['Merge feature into main', 'Rebase main onto feature', 'Cherry-pick onto main', 'Revert bbbbbbb', 'Interactive rebase from here…', '—', 'Create tag here…', 'Push tag v1.0', 'Delete tag v1.0 (danger)', '—', 'Copy commit hash'],
    },
    {
      name: 'no HEAD at all',
      head: { branch: null, oid: null },
      row: { oid: 'b'.repeat(40), short: 'bbbbbbb', refs: [] },
      want: ['Merge bbbbbbb into HEAD', 'Rebase HEAD onto bbbbbbb', 'Cherry-pick onto HEAD', 'Revert bbbbbbb', 'Interactive rebase from here…', '—', 'Create tag here…', '—', 'Copy commit hash'],
    },
  ])('$name', ({ head, row, want }) => {
    const info = repoInfo('/r');
    set({ repo: { ...info, head: { ...info.head, ...head } } });
    expect(labels(commitMenuItems({ ...logRow(1), ...row }))).toEqual(want);
  });

  // What is known of the row being in HEAD's history decides the merge and
  // pick items: disabled with the reason when already there or not yet known.
  const offered = (items: MenuItem[]) =>
    items.flatMap((i) => ('run' in i && /^(Merge|Cherry-pick|Rebase)/.test(i.label) ? [`${i.label}${i.disabled ? ` (off: ${i.reason})` : ''}`] : []));
  it.each<{ onHead: OnHead; want: string[] }>([
    {
      onHead: true,
      want: ['Merge feature into main (off: Already in main)', 'Rebase main onto feature', 'Cherry-pick onto main (off: Already in main)'],
    },
    {
      onHead: 'asking',
      want: ['Merge feature into main (off: Checking…)', 'Rebase main onto feature', 'Cherry-pick onto main (off: Checking…)'],
    },
    { onHead: false, want: ['Merge feature into main', 'Rebase main onto feature', 'Cherry-pick onto main'] },
    { onHead: null, want: ['Merge feature into main', 'Rebase main onto feature', 'Cherry-pick onto main'] },
  ])('a commit whose being on HEAD is $onHead', ({ onHead, want }) => {
    set({ repo: repoInfo('/r') });
    const row = { ...logRow(3), oid: 'b'.repeat(40), short: 'bbbbbbb', refs: [ref('feature', 'local')] };
    expect(offered(commitMenuItems(row, onHead))).toEqual(want);
    const plain = { ...row, refs: [] };
    expect(offered(commitMenuItems(plain, onHead))[0]).toBe(want[0].replace('feature', 'bbbbbbb'));
  });

  // git can't revert or pick a merge commit without being told a parent: the
  // items say so instead of failing when chosen.
  it.each<{ name: string; parents: number; onHead: OnHead; want: string[] }>([
    {
      name: 'a merge commit off HEAD',
      parents: 2,
      onHead: false,
      want: [
        "Cherry-pick onto main (off: Cherry-picking a merge commit needs a choice of parent, which Corvalent doesn't offer.)",
        "Revert bbbbbbb (off: Reverting a merge commit needs a choice of parent, which Corvalent doesn't offer.)",
      ],
    },
    {
      name: 'a merge commit on HEAD',
      parents: 3,
      onHead: true,
      want: [
        "Cherry-pick onto main (off: Cherry-picking a merge commit needs a choice of parent, which Corvalent doesn't offer.)",
        "Revert bbbbbbb (off: Reverting a merge commit needs a choice of parent, which Corvalent doesn't offer.)",
      ],
    },
    { name: 'a commit of one parent', parents: 1, onHead: true, want: ['Cherry-pick onto main (off: Already in main)', 'Revert bbbbbbb'] },
  ])('$name', ({ parents, onHead, want }) => {
    set({ repo: repoInfo('/r') });
    const row = { ...logRow(3), oid: 'b'.repeat(40), short: 'bbbbbbb', parents: Array.from({ length: parents }, (_, i) => `${i}`.repeat(40)) };
    expect(
      commitMenuItems(row, onHead).flatMap((i) =>
        'run' in i && /^(Cherry-pick|Revert)/.test(i.label) ? [`${i.label}${i.disabled ? ` (off: ${i.reason})` : ''}`] : [],
      ),
    ).toEqual(want);
  });

  it('opens at once, asks whether the commit is on HEAD, and settles the items by the answer', async () => {
    await openLog(10);
    await ensureHistoryRange(0, 10);
    fake.defer('is_ancestor');
    const items = () => offered(getState().menu?.items ?? []);
    openCommitMenu(4, { x: 1, y: 1 });
    expect(items()).toEqual([
      `Merge ${log[4].short} into main (off: Checking…)`,
      `Rebase main onto ${log[4].short}`,
      'Cherry-pick onto main (off: Checking…)',
    ]);
    const asked = await fake.next<boolean>('is_ancestor');
    expect(asked.args).toEqual({ repo: '/r', oid: log[4].oid, rev: 'HEAD' });
    await act(async () => asked.resolve(true));
    await settle();
    expect(items()).toEqual([
      `Merge ${log[4].short} into main (off: Already in main)`,
      `Rebase main onto ${log[4].short}`,
      'Cherry-pick onto main (off: Already in main)',
    ]);
    // Asked once per commit and HEAD; an answer that can't come offers the items.
    openCommitMenu(4, { x: 1, y: 1 });
    expect(items()[0]).toBe(`Merge ${log[4].short} into main (off: Already in main)`);
    fake.fail('is_ancestor', { code: 'git', message: 'no' });
    openCommitMenu(6, { x: 1, y: 1 });
    await settle();
    expect(items()[0]).toBe(`Merge ${log[6].short} into main`);
    expect(fake.callsOf('is_ancestor').map((a) => a.oid)).toEqual([log[4].oid, log[6].oid]);
  });

  it('runs the operations on names where the row has branches and on the oid otherwise', () => {
    set({ repo: repoInfo('/r') });
    const plain = { ...logRow(5), oid: 'b'.repeat(40), short: 'bbbbbbb' };
    const run = (items: MenuItem[], label: string) => {
      const item = items.find((i) => 'label' in i && i.label === label) as { run: () => void };
      item.run();
    };
    run(commitMenuItems(plain), 'Merge bbbbbbb into main');
    run(commitMenuItems(plain), 'Rebase main onto bbbbbbb');
    const branched = { ...plain, refs: [ref('origin/x', 'remote'), ref('y', 'local')] };
    run(commitMenuItems(branched), 'Rebase main onto origin/x');
    run(commitMenuItems(branched), 'Merge y into main');
    run(commitMenuItems(plain), 'Interactive rebase from here…');
    expect(vi.mocked(registry().commit.merge!).mock.calls).toEqual([['b'.repeat(40), 'bbbbbbb'], ['y', 'y']]);
    expect(vi.mocked(registry().commit.rebaseOnto!).mock.calls).toEqual([['b'.repeat(40), 'bbbbbbb'], ['origin/x', 'origin/x']]);
    expect([getState().sheet, getState().rebaseBase]).toEqual(['rebase', 'b'.repeat(40)]);
  });

  it('shows operations whose starter is missing as disabled', () => {
    Object.assign(registry().commit, { merge: null });
    set({ repo: repoInfo('/r') });
    expect(labels(commitMenuItems({ ...logRow(5), oid: 'b'.repeat(40), short: 'bbbbbbb' }))[0]).toBe('Merge bbbbbbb into main (off)');
  });

  describe('Copy commit hash', () => {
    const original = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    afterEach(() => {
      if (original) Object.defineProperty(navigator, 'clipboard', original);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    });

    it.each([
      { name: 'copied', clipboard: { writeText: () => Promise.resolve() }, want: ['info: Copied bbbbbbb.'] },
      {
        name: 'refused',
        clipboard: { writeText: () => Promise.reject(new Error('no')) },
        want: ["error: Couldn't copy bbbbbbb. Select it in the detail pane and copy it from there."],
      },
      { name: 'no clipboard', clipboard: undefined, want: [] },
    ])('$name', async ({ clipboard, want }) => {
      Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
      set({ repo: repoInfo('/r') });
      const items = commitMenuItems({ ...logRow(5), oid: 'b'.repeat(40), short: 'bbbbbbb' });
      (items[items.length - 1] as { run: () => void }).run();
      await settle();
      expect(toasts()).toEqual(want);
    });
  });
});

describe('history list', () => {
  const height = Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!;
  const getContext = HTMLCanvasElement.prototype.getContext;
  /** What each canvas drew, by its class ("hist-canvas" for the list, "" for the uncommitted row). */
  let drawn: Map<string, RecordingContext>;
  beforeEach(() => {
    drawn = new Map();
  });
  beforeAll(() => {
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
      const ctx = drawn.get(this.className) ?? new RecordingContext();
      drawn.set(this.className, ctx);
      return ctx;
    } as unknown as typeof getContext;
    Object.defineProperty(Element.prototype, 'clientHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return this.classList.contains('hist-scroll') ? 600 : 0;
      },
    });
  });
  afterAll(() => {
    Object.defineProperty(Element.prototype, 'clientHeight', height);
    HTMLCanvasElement.prototype.getContext = getContext;
  });

  async function renderList(n: number, matches: number[] | null = null) {
    await openLog(n);
    if (matches) set({ search: { ...getState().search, open: false, only: true, matches } });
    render(<HistoryView active />);
    await act(() => settle(20));
    return screen.getByRole('listbox');
  }

  it.each([
    { what: 'a log', n: 300, then: 'its rows' },
    { what: 'an empty log', n: 0, then: 'the empty text' },
  ])('while the first page of $what loads: the header over placeholder rows, then $then', async ({ n }) => {
    log = makeLog(n);
    fake.defer('log_page');
    set({ repo: repoInfo('/r') });
    resetHistory('/r');
    render(<HistoryView active />);
    await act(() => settle(20));
    expect(screen.getByText('Description')).toBeInTheDocument();
    const list = screen.getByRole('listbox', { name: 'Commits' });
    expect(list.getAttribute('aria-busy')).toBe('true');
    const placeholders = [...list.querySelectorAll('.row')];
    // A screenful: (600 - 30) / 30 rows.
    expect(placeholders.length).toBe(19);
    expect(placeholders.every((r) => r.matches('.row.ph[aria-busy="true"]') && r.querySelector('.ph-bar'))).toBe(true);
    expect(screen.queryByText(/No commits yet/)).toBeNull();
    const page = await fake.next('log_page');
    await act(async () => {
      page.resolve({ total: n, offset: 0, maxLanes: 1, rows: log.slice(0, 200) });
      await settle(20);
    });
    expect(fake.callsOf('log_page')).toHaveLength(1);
    expect(document.querySelectorAll('.row.ph')).toHaveLength(0);
    if (n) {
      expect(screen.getByRole('listbox', { name: 'Commits' }).hasAttribute('aria-busy')).toBe(false);
      expect(document.getElementById('commit-0')!.querySelector('.summary')!.textContent).toBe('c 0');
    } else {
      expect(screen.getByText('No commits yet. Stage your files in Changes and make the first commit.')).toBeInTheDocument();
    }
  });

  describe('commits coming in above the selection', () => {
    const scroller = () => document.querySelector('.hist-scroll') as HTMLElement;
    beforeEach(() => {
      unfollow = installSelectionFollowing();
    });

    it.each([
      // 19 rows fit under the header; row 18 is the last one fully shown.
      { name: 'at the top the list stays at the top and shows them', scroll: 0, select: 18, want: 0 },
      // Rows 9.. are shown from 300; the selection moves from 28 to 30, past the bottom.
      { name: 'scrolled down the selection is kept in view', scroll: 300, select: 28, want: 30 + 30 * 30 + 30 - 600 },
    ])('$name', async ({ scroll, select, want }) => {
      await renderList(500);
      scroller().scrollTop = scroll;
      fireEvent.scroll(scroller());
      act(() => selectRow(select));
      await act(() => settle(20));
      expect(scroller().scrollTop).toBe(scroll);
      const oid = log[select].oid;
      log = [...makeLog(2, 'n'), ...log];
      await act(() => reloadHistory());
      await act(() => settle(20));
      expect([getState().selIndex, getState().selOid]).toEqual([select + 2, oid]);
      expect(scroller().scrollTop).toBe(want);
      if (want === 0) expect(document.getElementById('commit-0')!.querySelector('.summary')!.textContent).toBe('n 0');
    });

    it('at the top a selected match shown in the list of matches is brought into view', async () => {
      await renderList(500);
      act(() => selectRow(300));
      await act(() => settle(20));
      scroller().scrollTop = 0;
      fireEvent.scroll(scroller());
      // Every other row matches: the selected commit is the 151st match.
      const matches = Array.from({ length: 250 }, (_, i) => 2 * i);
      act(() => set({ search: { ...getState().search, open: true, only: true, matches } }));
      await act(() => settle(20));
      expect(getState().selIndex).toBe(300);
      expect(scroller().scrollTop).toBe(30 + 150 * 30 + 30 - 600);
      expect(document.getElementById('commit-300')!.classList.contains('on')).toBe(true);
    });

    it('at the top a selection moved past the bottom by the user is still brought into view', async () => {
      const list = await renderList(500);
      act(() => selectRow(18));
      fireEvent.keyDown(list, { key: 'ArrowDown' });
      await act(() => settle(20));
      expect(scroller().scrollTop).toBe(30 + 19 * 30 + 30 - 600);
    });
  });

  it('renders the visible rows plus the margin, with text only and tooltips as titles', async () => {
    log = [];
    await openLog(1000);
    log[0] = { ...log[0], summary: '<b>bold</b>', refs: [{ name: 'main', kind: 'local', current: true }, { name: 'v1', kind: 'tag', current: false }] };
    resetHistory('/r');
    await settle(20);
    render(<HistoryView active />);
    await act(() => settle(20));
    const rows = document.querySelectorAll('.hist-list .row');
    // (600 - 30) / 30 = 19 visible, plus 12 below.
    expect(rows.length).toBe(31);
    const first = document.getElementById('commit-0')!;
    expect(first.querySelector('.summary')!.textContent).toBe('<b>bold</b>');
    expect(first.querySelector('b')).toBeNull();
    expect(first.querySelector('.summary')!.getAttribute('title')).toBe('<b>bold</b>');
    expect([...first.querySelectorAll('.ref')].map((c) => c.className)).toEqual(['ref head', 'ref tag']);
    expect(first.querySelector('.c-author')!.getAttribute('title')).toBe('ada@example.com');
  });

  it('shows the empty-log text and, with changes, the uncommitted row', async () => {
    set({ status: [{ path: 'a', oldPath: null, kind: 'modified', side: 'unstaged', additions: 1, deletions: 0 }, { path: 'a', oldPath: null, kind: 'modified', side: 'staged', additions: 1, deletions: 0 }] });
    await renderList(0).catch(() => null);
    expect(screen.getByText('No commits yet. Stage your files in Changes and make the first commit.')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Uncommitted changes'));
    expect(screen.getByText('1 file')).toBeInTheDocument();
    expect(getState().tab).toBe('changes');
  });

  const keys: { name: string; matches: number[] | null; from: number; key: string; shift?: boolean; want: number }[] = [
    { name: 'down', matches: null, from: 10, key: 'ArrowDown', want: 11 },
    { name: 'k', matches: null, from: 10, key: 'k', want: 9 },
    { name: 'page down', matches: null, from: 10, key: 'PageDown', want: 29 },
    { name: 'end', matches: null, from: 10, key: 'End', want: 499 },
    { name: 'home', matches: null, from: 10, key: 'Home', want: 0 },
    { name: 'filtered down', matches: [3, 10, 25, 40], from: 10, key: 'ArrowDown', want: 25 },
    { name: 'filtered up from the first', matches: [3, 10, 25, 40], from: 3, key: 'ArrowUp', want: 3 },
    { name: 'filtered end', matches: [3, 10, 25, 40], from: 3, key: 'End', want: 40 },
    { name: 'filtered from a row that is not a match', matches: [3, 10, 25, 40], from: 5, key: 'j', want: 10 },
  ];
  it.each(keys)('$name', async ({ matches, from, key, want }) => {
    const list = await renderList(500, matches);
    act(() => selectRow(from));
    fireEvent.keyDown(list, { key });
    expect(getState().selIndex).toBe(want);
  });

  it('ignores keys with modifiers and opens the commit menu with ContextMenu or Shift+F10', async () => {
    const list = await renderList(500);
    act(() => selectRow(4));
    fireEvent.keyDown(list, { key: 'ArrowDown', ctrlKey: true });
    fireEvent.keyDown(list, { key: 'j', altKey: true });
    expect(getState().selIndex).toBe(4);
    fireEvent.keyDown(list, { key: 'F10', shiftKey: true });
    expect(getState().menu?.label).toBe(`Commit ${log[4].short}`);
    act(() => set({ menu: null }));
    fireEvent.keyDown(list, { key: 'ContextMenu' });
    expect(getState().menu?.label).toBe(`Commit ${log[4].short}`);
    expect(list.getAttribute('aria-activedescendant')).toBe('commit-4');
  });

  it('selects on click and focuses the list; a press does not move the focus; a right-click opens the menu at the pointer', async () => {
    const list = await renderList(500);
    const row = document.getElementById('commit-6')!;
    expect(fireEvent.mouseDown(row)).toBe(false);
    fireEvent.click(row);
    expect(getState().selIndex).toBe(6);
    expect(document.activeElement).toBe(list);
    fireEvent.contextMenu(document.getElementById('commit-8')!, { clientX: 40, clientY: 50 });
    expect(getState().selIndex).toBe(8);
    expect(getState().menu).toMatchObject({ x: 40, y: 50, label: `Commit ${log[8].short}` });
  });

  it('End on a long log scrolls to the bottom and renders the last row', async () => {
    const list = await renderList(400);
    fireEvent.keyDown(list, { key: 'End' });
    await act(() => settle(20));
    const scroller = document.querySelector('.hist-scroll') as HTMLElement;
    expect(scroller.scrollTop).toBe(30 + 400 * 30 - 600);
    expect(document.getElementById('commit-399')).not.toBeNull();
    expect(document.getElementById('commit-399')!.className).toContain('on');
    expect(fake.callsOf('log_page').map((a) => a.offset)).toEqual([0, 200]);
  });

  it('comes back to where it was after a tab switch, reveals a selection made meanwhile, and starts a new repository at the top', async () => {
    await renderList(1000);
    const scroller = () => document.querySelector('.hist-scroll') as HTMLElement;
    scroller().scrollTop = 3000;
    fireEvent.scroll(scroller());
    cleanup();
    render(<HistoryView active />);
    expect(scroller().scrollTop).toBe(3000);
    expect(document.getElementById('commit-100')).not.toBeNull();
    cleanup();
    act(() => selectRow(400));
    render(<HistoryView active />);
    await act(() => settle(20));
    // 30 + 400 * 30 + 30 - 600
    expect(scroller().scrollTop).toBe(11460);
    cleanup();
    act(() => {
      set({ repo: repoInfo('/other'), selIndex: 0, selOid: null });
      resetHistory('/other');
    });
    render(<HistoryView active />);
    expect(scroller().scrollTop).toBe(0);
  });

  it('draws the uncommitted row in HEAD’s lane and a dashed connector into HEAD’s dot', async () => {
    set({ status: [{ path: 'a', oldPath: null, kind: 'modified', side: 'unstaged', additions: 1, deletions: 0 }] });
    log = makeLog(300).map((r, i) => (i === 2 ? { ...r, lane: 1, segs: [{ kind: 'through', from: 0, to: 0, color: 0 }] } : r));
    set({ repo: { ...repoInfo('/r'), head: { ...repoInfo('/r').head, oid: log[2].oid } } });
    resetHistory('/r');
    await settle(20);
    render(<HistoryView active />);
    await act(() => settle(20));
    const wip = drawn.get('')!;
    expect(wip.strokes.map((k) => [k.path[0], k.dash])).toEqual([
      [['M', 32, 21], [2, 3]],
      [['A', 32, 15, 5], [2.6, 2.2]],
    ]);
    const list = drawn.get('hist-canvas')!;
    const dashed = list.strokes.filter((k) => k.dash.length > 0).map((k) => k.path);
    expect(dashed.at(-1)).toEqual([['M', 32, 0], ['L', 32, 2 * 30 + 15 - 6]]);
    // HEAD's dot is the hollow one.
    expect(list.ops.filter((o) => o.op === 'arc' && o.args[2] === 5.5).map((o) => o.args.slice(0, 2)).at(-1)).toEqual([32, 75]);
  });

  it('filters to matches: only those rows, dots only and no uncommitted row', async () => {
    set({ status: [{ path: 'a', oldPath: null, kind: 'modified', side: 'unstaged', additions: 1, deletions: 0 }] });
    const list = await renderList(500, [3, 250]);
    expect(list.getAttribute('aria-label')).toBe('Matching commits');
    expect([...document.querySelectorAll('.hist-list .row')].map((r) => r.id)).toEqual(['commit-3', 'commit-250']);
    expect(screen.queryByText('Uncommitted changes')).toBeNull();
    await act(() => settle(20));
    expect(fake.callsOf('log_page').map((a) => a.offset)).toEqual([0, 200]);
    const graph = drawn.get('hist-canvas')!;
    const lastClear = graph.ops.map((o) => o.op).lastIndexOf('clearRect');
    expect(graph.ops.slice(lastClear).filter((o) => o.op === 'lineTo' || o.op === 'bezierCurveTo')).toEqual([]);
    act(() => set({ search: { ...getState().search, only: false } }));
    const again = graph.ops.map((o) => o.op).lastIndexOf('clearRect');
    expect(graph.ops.slice(again).filter((o) => o.op === 'lineTo').length).toBeGreaterThan(0);
    expect(document.getElementById('commit-4')!.className).toContain('dim');
    expect(document.getElementById('commit-3')!.className).not.toContain('dim');
    act(() => set({ search: { ...getState().search, only: true, matches: [] } }));
    expect(screen.getByText('No commits match. Loosen a filter, or untick Only matches to see the whole history.')).toBeInTheDocument();
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { Change, DiffHunk, FileDiff } from '../types';
import { ChangesView } from './ChangesView';
import { EMPTY_H, HEAD_H, ROW_H, listSections, listWindow, rowTop } from './listLayout';
import { fileSheetTargets, groupChanges, hunkButtons, nextConflict, selectedPosition } from './model';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
let status: Change[];
const toasts = () => getState().toasts.map((t) => t.text);

const ch = (path: string, side: Change['side'] = 'unstaged', kind: Change['kind'] = 'modified', oldPath: string | null = null): Change => ({
  path,
  oldPath,
  kind,
  side,
  additions: 1,
  deletions: 2,
});
const hunk = (header: string): DiffHunk => ({
  header,
  oldStart: 1,
  oldLines: 1,
  newStart: 1,
  newLines: 1,
  lines: [{ kind: 'add', old: null, new: 1, text: 'line' }],
});
const fileDiff = (path: string, hunks: DiffHunk[]): FileDiff => ({
  path,
  oldPath: null,
  kind: 'modified',
  binary: false,
  additions: 3,
  deletions: 1,
  hunks,
});

const flush = () => act(() => settle(40));

beforeEach(async () => {
  freshWindow();
  resetHistory(null);
  status = [];
  fake = scriptRepositories(new FakeBackend().install())
    .reply('status', () => status)
    .reply('status_counts', () => status)
    .reply('file_diff', (a) => fileDiff(String(a.path), [hunk('@@ -1 +1 @@')]))
    .reply('conflict_file', (a) => ({ path: a.path, kind: 'binary', oursLabel: '', theirsLabel: '', segments: [], conflicts: 0 }));
  await openRepository('/r');
  set({ toasts: [] });
});

async function show(list: Change[]) {
  status = list;
  await act(async () => {
    const { refresh } = await import('../page/refresh');
    await refresh();
  });
  await flush();
}

describe('groups and selection', () => {
  it('orders conflicted, unstaged, staged and marks partly staged paths', () => {
    const g = groupChanges([ch('s.txt', 'staged'), ch('b.txt'), ch('c.txt', 'unstaged', 'conflicted'), ch('b.txt', 'staged')]);
    expect(g.order.map((c) => `${c.side}:${c.path}`)).toEqual(['unstaged:c.txt', 'unstaged:b.txt', 'staged:s.txt', 'staged:b.txt']);
    expect([...g.partly]).toEqual(['b.txt']);
  });

  it.each([
    ['exact', { path: 'b', side: 'staged' as const }, 2],
    ['same path on the other side', { path: 'a', side: 'staged' as const }, 0],
    ['gone: the first', { path: 'zz', side: 'staged' as const }, 0],
    ['none: the first', null, 0],
  ])('selected position, %s', (_, sel, pos) => {
    const order = [ch('a'), ch('b'), ch('b', 'staged')];
    expect(selectedPosition(order, sel)).toBe(pos);
    expect(selectedPosition([], sel)).toBe(-1);
  });

  it('draws the groups with counts, "Partly" and the empty texts', async () => {
    render(<ChangesView active />);
    await show([ch('src/b.txt'), ch('src/b.txt', 'staged'), ch('c.txt', 'unstaged', 'conflicted')]);
    const list = screen.getByRole('listbox', { name: 'Changed files' });
    expect(within(list).getByText('Conflicted 1')).toBeInTheDocument();
    expect(within(list).getByText('Not staged 1')).toBeInTheDocument();
    expect(within(list).getByText('Staged 1')).toBeInTheDocument();
    expect(within(list).getAllByText('Partly')).toHaveLength(2);
    expect(within(list).getByText('Conflict')).toBeInTheDocument();
    expect(list).toHaveAttribute('aria-activedescendant', 'cf-0');
    await show([]);
    expect(screen.getByText('Nothing left to stage.')).toBeInTheDocument();
    expect(screen.getByText('Stage a file or a hunk to commit it.')).toBeInTheDocument();
    expect(screen.getByText('No changes. Everything is committed.')).toBeInTheDocument();
  });

  it('staging keeps the path selected on its new side; the last one leaves "Nothing left to stage."', async () => {
    const user = userEvent.setup();
    render(<ChangesView active />);
    await show([ch('a.txt'), ch('b.txt')]);
    const list = screen.getByRole('listbox', { name: 'Changed files' });
    list.focus();
    await user.keyboard('{ArrowDown}');
    expect(list).toHaveAttribute('aria-activedescendant', 'cf-1');
    fake.reply('stage_files', () => {
      status = [ch('a.txt'), ch('b.txt', 'staged')];
      return null;
    });
    await user.keyboard(' ');
    await flush();
    expect(fake.callsOf('stage_files')).toEqual([{ repo: '/r', paths: ['b.txt'] }]);
    expect(list).toHaveAttribute('aria-activedescendant', 'cf-1');
    expect(document.getElementById('cf-1')).toHaveAttribute('aria-selected', 'true');
    expect(within(document.getElementById('cf-1')!).getByRole('button', { name: 'Unstage' })).toBeInTheDocument();
    expect(toasts()).toEqual([]);

    fake.reply('stage_files', () => {
      status = [ch('a.txt', 'staged'), ch('b.txt', 'staged')];
      return null;
    });
    await user.click(within(document.getElementById('cf-0')!).getByRole('button', { name: 'Stage' }));
    await flush();
    expect(screen.getByText('Nothing left to stage.')).toBeInTheDocument();
  });

  it.each([
    ['the next one', ['a', 'b', 'c'], 'b', ['a', 'c'], 'c'],
    ['wrapping around', ['b', 'c'], 'c', ['b'], 'b'],
    ['past others resolved meanwhile', ['a', 'b', 'c', 'd'], 'b', ['a', 'd'], 'd'],
    ['the first when the rest are new', ['a'], 'a', ['x'], 'x'],
    ['stays: still conflicted', ['a', 'b'], 'a', ['a', 'b'], null],
    ['stays: none left', ['a', 'b'], 'b', [], null],
    ['stays: it showed no conflicted file', ['a'], 'z', ['a'], null],
  ])('after a file is resolved the selection goes to %s', (_, before, sel, after, to) => {
    const conflicted = (paths: string[]) => paths.map((p) => ch(p, 'unstaged', 'conflicted'));
    expect(nextConflict(conflicted(before), conflicted(after), { path: sel, side: 'unstaged' })?.path ?? null).toBe(to);
  });

  it('leaves a resolved file for the next that has conflicts, in list order', async () => {
    const user = userEvent.setup();
    render(<ChangesView active />);
    await show([ch('b.txt', 'unstaged', 'conflicted'), ch('c.txt', 'unstaged', 'conflicted'), ch('x.txt')]);
    await user.click(document.getElementById('cf-1')!);
    expect(document.getElementById('cf-1')).toHaveAttribute('aria-selected', 'true');
    await flush();
    expect(document.querySelector('.changes-main .pane-head .path')).toHaveAttribute('title', 'c.txt');
    // c.txt resolved: staged now, b.txt still conflicted.
    await show([ch('b.txt', 'unstaged', 'conflicted'), ch('x.txt'), ch('c.txt', 'staged')]);
    expect(document.getElementById('cf-0')).toHaveAttribute('aria-selected', 'true');
    expect(document.querySelector('.changes-main .pane-head .path')).toHaveAttribute('title', 'b.txt');
    // The last one resolved: the view stays on it.
    await show([ch('x.txt'), ch('b.txt', 'staged'), ch('c.txt', 'staged')]);
    expect(document.querySelector('.cf-row[aria-selected="true"]')).toHaveAttribute('title', 'b.txt');
  });

  it('ArrowUp and ArrowDown stop at the ends', async () => {
    const user = userEvent.setup();
    render(<ChangesView active />);
    await show([ch('a'), ch('b')]);
    const list = screen.getByRole('listbox', { name: 'Changed files' });
    list.focus();
    await user.keyboard('{ArrowUp}');
    expect(list).toHaveAttribute('aria-activedescendant', 'cf-0');
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(list).toHaveAttribute('aria-activedescendant', 'cf-1');
  });

  it('scrolls a newly selected row into view, but not again on a refresh', async () => {
    const user = userEvent.setup();
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    try {
      render(<ChangesView active />);
      await show([ch('a'), ch('b')]);
      screen.getByRole('listbox', { name: 'Changed files' }).focus();
      await user.keyboard('{ArrowDown}');
      expect(scrolled.at(-1)).toBe('cf-1');
      const count = scrolled.length;
      await show([ch('a'), ch('b'), ch('c')]);
      expect(scrolled).toHaveLength(count);
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it('draws only the rows in view for a long list', async () => {
    render(<ChangesView active />);
    await show(Array.from({ length: 20_000 }, (_, i) => ch(`f${i}.txt`, 'unstaged', 'untracked')));
    expect(document.querySelectorAll('.cf-row').length).toBeLessThan(200);
    const user = userEvent.setup();
    screen.getByRole('listbox', { name: 'Changed files' }).focus();
    await user.keyboard('{ArrowDown}');
    expect(document.getElementById('cf-1')).toHaveAttribute('aria-selected', 'true');
  });

  // 2 conflicted, 1000 unstaged, nothing staged: [head, 2 rows, head, 1000 rows, head, empty text].
  const sections = listSections(
    groupChanges([ch('c1', 'unstaged', 'conflicted'), ch('c2', 'unstaged', 'conflicted'), ...Array.from({ length: 1000 }, (_, i) => ch(`u${i}`))]),
  );
  const height = 3 * HEAD_H + 1002 * ROW_H + EMPTY_H;
  const label = (i: ReturnType<typeof listWindow>['items'][number]) => (i.t === 'row' ? i.change.path : i.t === 'head' ? i.title : i.text);
  it.each([
    ['the top', 0, 'Conflicted', 'u27'],
    ['inside the second group', HEAD_H * 2 + ROW_H * 2 + ROW_H * 500, 'u490', 'u531'],
    ['the end', height - 600, 'u970', 'Stage a file or a hunk to commit it.'],
  ])('a long list at %s draws the rows in view and 10 on each side', (_, scroll, first, last) => {
    const w = listWindow(sections, scroll, 600);
    expect(label(w.items[0])).toBe(first);
    expect(label(w.items[w.items.length - 1])).toBe(last);
    const drawn = w.items.reduce((h, i) => h + (i.t === 'row' ? ROW_H : i.t === 'head' ? HEAD_H : EMPTY_H), 0);
    expect(w.padTop + drawn + w.padBottom).toBe(height);
  });

  it('places rows by their position in the order', () => {
    expect(rowTop(sections, 0)).toBe(HEAD_H);
    expect(rowTop(sections, 2)).toBe(2 * HEAD_H + 2 * ROW_H);
    expect(rowTop(sections, 1001)).toBe(2 * HEAD_H + 1001 * ROW_H);
  });
});

describe('diff pane', () => {
  it.each<[string, Change['kind'], DiffHunk[], boolean, string | null]>([
    ['one hunk', 'modified', [hunk('@@ -1 +1 @@')], false, null],
    ['one hunk, partly staged', 'modified', [hunk('@@ -1 +1 @@')], true, 'Stage hunk'],
    ['two hunks', 'modified', [hunk('@@ -1 +1 @@'), hunk('@@ -9 +9 @@')], false, 'Stage hunk'],
    ['a type change: the old text and the new target', 'typechange', [hunk('@@ -1 +0,0 @@'), hunk('@@ -0,0 +1 @@')], true, null],
  ])('hunk buttons: %s', (_, kind, hunks, partly, label) => {
    expect(hunkButtons(ch('a', 'unstaged', kind), fileDiff('a', hunks), partly)).toBe(label);
    expect(hunkButtons(ch('a', 'staged', kind), fileDiff('a', hunks), partly)).toBe(label && 'Unstage hunk');
  });

  it('sends the hunk header as shown; a moved hunk comes back as a toast and a refresh', async () => {
    const user = userEvent.setup();
    fake.reply('file_diff', (a) => fileDiff(String(a.path), [hunk('@@ -1 +1 @@'), hunk('@@ -9,2 +9,3 @@ fn x')]));
    render(<ChangesView active />);
    await show([ch('a.rs')]);
    const buttons = screen.getAllByRole('button', { name: 'Stage hunk' });
    fake.fail('stage_hunk', { code: 'invalid', message: 'That change has moved. Refresh and try again.' });
    fake.clearCalls();
    await user.click(buttons[1]);
    await flush();
    expect(fake.callsOf('stage_hunk')).toEqual([{ repo: '/r', path: 'a.rs', hunk: 1, expect: '@@ -9,2 +9,3 @@ fn x' }]);
    expect(toasts()).toEqual(["Couldn't stage that hunk of a.rs. That change has moved. Refresh and try again."]);
    expect(fake.commands()).toContain('status');
  });

  it('re-reads the diff on every refresh and drops a reply for an earlier selection', async () => {
    const user = userEvent.setup();
    render(<ChangesView active />);
    fake.defer('file_diff');
    await show([ch('a.txt'), ch('b.txt')]);
    const first = await fake.next<FileDiff>('file_diff');
    await user.click(screen.getByTitle('b.txt', { exact: true }).closest('[role=option]')!);
    const second = await fake.next<FileDiff>('file_diff');
    expect(second.args).toEqual({ repo: '/r', path: 'b.txt', side: 'unstaged', whole: false });
    await act(async () => second.resolve(fileDiff('b.txt', [hunk('@@ b @@')])));
    await act(async () => first.resolve(fileDiff('a.txt', [hunk('@@ a @@')])));
    await flush();
    expect(screen.getByText('@@ b @@')).toBeInTheDocument();
    expect(screen.queryByText('@@ a @@')).toBeNull();
    fake.reply('file_diff', (a) => fileDiff(String(a.path), [hunk('@@ b again @@')]));
    await show([ch('a.txt'), ch('b.txt')]);
    expect(screen.getByText('@@ b again @@')).toBeInTheDocument();
  });

  it('shows the start of a cut diff with its whole counts; "Show the whole diff" asks for all of it, until another file is chosen', async () => {
    const user = userEvent.setup();
    const many = (n: number): DiffHunk => ({
      header: `@@ -0,0 +1,${n} @@`,
      oldStart: 0,
      oldLines: 0,
      newStart: 1,
      newLines: n,
      lines: Array.from({ length: n }, (_, i) => ({ kind: 'add' as const, old: null, new: i + 1, text: `big line ${i + 1}` })),
    });
    fake.reply('file_diff', (a) =>
      a.path !== 'big.log'
        ? fileDiff(String(a.path), [hunk('@@ small @@')])
        : a.whole
          ? { ...fileDiff('big.log', [many(30)]), additions: 30, deletions: 0, truncated: false }
          : { ...fileDiff('big.log', [many(3)]), additions: 30, deletions: 0, truncated: true },
    );
    render(<ChangesView active />);
    await show([ch('big.log'), ch('small.txt')]);
    expect(screen.getByText('+30')).toBeInTheDocument();
    expect(screen.getByText('big line 3')).toBeInTheDocument();
    expect(screen.queryByText('big line 4')).toBeNull();
    expect(screen.getByText(/This diff is long, so the rest isn't shown/)).toBeInTheDocument();
    fake.clearCalls();
    await user.click(screen.getByRole('button', { name: 'Show the whole diff' }));
    await flush();
    expect(fake.callsOf('file_diff')).toEqual([{ repo: '/r', path: 'big.log', side: 'unstaged', whole: true }]);
    expect(screen.getByText('big line 30')).toBeInTheDocument();
    expect(screen.queryByText(/the rest isn't shown/)).toBeNull();
    // Another file, then this one again: its start again.
    await user.click(screen.getByTitle('small.txt', { exact: true }).closest('[role=option]')!);
    await flush();
    await user.click(screen.getByTitle('big.log', { exact: true }).closest('[role=option]')!);
    await flush();
    expect(fake.callsOf('file_diff').at(-1)).toEqual({ repo: '/r', path: 'big.log', side: 'unstaged', whole: false });
    expect(screen.queryByText('big line 30')).toBeNull();
    expect(screen.getByRole('button', { name: 'Show the whole diff' })).toBeInTheDocument();
  });

  it('shows the list before its line counts, and a file\'s diff without waiting for them', async () => {
    const user = userEvent.setup();
    const bare = (c: Change): Change => ({ ...c, additions: null, deletions: null });
    fake.defer('status_counts');
    render(<ChangesView active />);
    await show([bare(ch('a.txt')), bare(ch('b.txt')), bare(ch('b.txt', 'staged'))]);
    expect(screen.queryByText('+1')).toBeNull();
    expect(screen.queryByText('bin')).toBeNull();
    await user.click(document.getElementById('cf-1')!);
    await flush();
    expect(fake.callsOf('file_diff').at(-1)).toEqual({ repo: '/r', path: 'b.txt', side: 'unstaged', whole: false });
    expect(screen.getByText('@@ -1 +1 @@')).toBeInTheDocument();
    const counts = await fake.next<Change[]>('status_counts');
    const diffs = fake.callsOf('file_diff').length;
    await act(async () =>
      counts.resolve([
        { ...ch('b.txt', 'staged'), additions: 7, deletions: 0 },
        { ...ch('a.txt'), additions: 5, deletions: 4 },
        ch('b.txt'),
      ]),
    );
    await flush();
    const row = (id: string) => within(document.getElementById(id)!);
    expect(row('cf-0').getByText('+5')).toBeInTheDocument();
    expect(row('cf-0').getByText('−4')).toBeInTheDocument();
    expect(row('cf-2').getByText('+7')).toBeInTheDocument();
    expect(fake.callsOf('file_diff')).toHaveLength(diffs);
    // Counts of an older list are not put into a newer one.
    await show([bare(ch('c.txt'))]);
    const stale = await fake.next<Change[]>('status_counts');
    status = [bare(ch('d.txt'))];
    await act(async () => {
      const { refresh } = await import('../page/refresh');
      void refresh();
    });
    await act(async () => stale.resolve([{ ...ch('c.txt'), additions: 9, deletions: 9 }]));
    await flush();
    expect(screen.queryByText('+9')).toBeNull();
  });

  it('shows a diff failure in the pane', async () => {
    fake.fail('file_diff', { code: 'git', message: 'bad object' });
    render(<ChangesView active />);
    await show([ch('a.txt')]);
    expect(screen.getByText('bad object')).toBeInTheDocument();
  });

  const head = 'f'.repeat(40);
  it.each([
    ['modified', ch('a.txt'), { blame: { path: 'a.txt', rev: null }, history: { path: 'a.txt', rev: null } }],
    ['renamed', ch('new.txt', 'staged', 'renamed', 'old.txt'), { blame: { path: 'new.txt', rev: null }, history: { path: 'old.txt', rev: null } }],
    ['deleted', ch('gone.txt', 'unstaged', 'deleted'), { blame: { path: 'gone.txt', rev: head }, history: { path: 'gone.txt', rev: null } }],
    [
      'renamed, names not UTF-8',
      { ...ch('n\uFFFD', 'staged', 'renamed', 'o\uFFFD'), pathRaw: 'bv8=', oldPathRaw: 'b/8=' },
      { blame: { path: 'n\uFFFD', pathRaw: 'bv8=', rev: null }, history: { path: 'o\uFFFD', pathRaw: 'b/8=', rev: null } },
    ],
    ['added', ch('n.txt', 'staged', 'added'), null],
    ['untracked', ch('u.txt', 'unstaged', 'untracked'), null],
  ])('Blame and History of a %s file', (_, change, targets) => {
    expect(fileSheetTargets(change, head)).toEqual(targets);
  });

  it('opens the file sheet on the targets and shows the rename as tooltip', async () => {
    const user = userEvent.setup();
    render(<ChangesView active />);
    await show([ch('new.txt', 'staged', 'renamed', 'old.txt')]);
    expect(document.getElementById('cf-0')).toHaveAttribute('title', 'old.txt → new.txt');
    await user.click(screen.getByRole('button', { name: 'Blame' }));
    expect(getState().fileSheet).toEqual({ path: 'new.txt', mode: 'blame', rev: null });
    await user.click(screen.getByRole('button', { name: 'History' }));
    expect(getState().fileSheet).toEqual({ path: 'old.txt', mode: 'history', rev: null });
    await show([ch('n.txt', 'unstaged', 'untracked')]);
    expect(screen.queryByRole('button', { name: 'Blame' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'History' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Stage file' })).toBeInTheDocument();
  });
});

describe('file names that are not UTF-8', () => {
  // The backend shows such a name with U+FFFD and gives its bytes in
  // `pathRaw`; every command about the file must get those bytes back.
  const bad: Change = { ...ch('bad\uFFFD\uFFFDname.txt'), pathRaw: 'YmFk//5uYW1lLnR4dA==' };
  const raw = { path: bad.path, pathRaw: bad.pathRaw };

  it('stages one file, stages all and stages a hunk with the bytes', async () => {
    const user = userEvent.setup();
    fake.reply('file_diff', (a) => fileDiff(String(a.path), [hunk('@@ -1 +1 @@'), hunk('@@ -9 +9 @@')]));
    fake.reply('stage_files', () => null);
    fake.reply('stage_hunk', () => null);
    render(<ChangesView active />);
    await show([bad, ch('plain.txt')]);
    expect(fake.callsOf('file_diff')[0]).toEqual({ repo: '/r', ...raw, side: 'unstaged', whole: false });

    await user.click(within(document.getElementById('cf-0')!).getByRole('button', { name: 'Stage' }));
    await flush();
    expect(fake.callsOf('stage_files').at(-1)).toEqual({ repo: '/r', paths: [bad.path], pathsRaw: [bad.pathRaw] });

    await user.click(screen.getByRole('button', { name: 'Stage all' }));
    await flush();
    expect(fake.callsOf('stage_files').at(-1)).toEqual({
      repo: '/r',
      paths: [bad.path, 'plain.txt'],
      pathsRaw: [bad.pathRaw, null],
    });

    await user.click(screen.getAllByRole('button', { name: 'Stage hunk' })[1]);
    await flush();
    expect(fake.callsOf('stage_hunk').at(-1)).toEqual({ repo: '/r', ...raw, hunk: 1, expect: '@@ -9 +9 @@' });
  });

  it('unstages with the bytes', async () => {
    const user = userEvent.setup();
    fake.reply('unstage_files', () => null);
    render(<ChangesView active />);
    await show([{ ...bad, side: 'staged' }]);
    await user.click(within(document.getElementById('cf-0')!).getByRole('button', { name: 'Unstage' }));
    await flush();
    expect(fake.callsOf('unstage_files').at(-1)).toEqual({ repo: '/r', paths: [bad.path], pathsRaw: [bad.pathRaw] });
  });
});

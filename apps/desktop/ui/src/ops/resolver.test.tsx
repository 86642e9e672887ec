import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { refresh } from '../page/refresh';
import { getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { ContextMenu } from '../ui/ContextMenu';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import { ConflictResolver } from './ConflictResolver';
import { opState } from '../test/opState';
import type { OpState, StashEntry } from '../types';
import { carryChoices, footText, foldRun, type ConflictFile, type ConflictSegment, type Resolution } from './conflict';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
let file: ConflictFile;
const flush = () => act(() => settle(40));
const toasts = () => getState().toasts.map((t) => t.text);

const conflict = (index: number, ours: string[], theirs: string[], base: string[] | null = null): ConflictSegment => ({
  kind: 'conflict',
  index,
  ours,
  theirs,
  base,
});
const textFile = (segments: ConflictFile['segments'], path = 'a.txt'): ConflictFile => ({
  path,
  kind: 'bothModified',
  oursLabel: 'main',
  theirsLabel: 'topic',
  segments,
  conflicts: segments.filter((s) => s.kind === 'conflict').length,
});

beforeEach(async () => {
  freshWindow();
  resetHistory(null);
  file = textFile([conflict(0, ['o1'], ['t1']), { kind: 'common', lines: ['same'] }, conflict(1, ['o2'], ['t2'], [])]);
  fake = scriptRepositories(new FakeBackend().install()).reply('conflict_file', () => file);
  await openRepository('/r');
  set({ toasts: [] });
});

async function reload(next: ConflictFile) {
  file = next;
  await act(() => refresh());
  await flush();
}

describe('pure rules', () => {
  it.each([
    [8, 8, 0],
    [9, 3, 3],
  ])('a common run of %i lines shows %i first lines and folds %i', (len, head, hidden) => {
    const lines = Array.from({ length: len }, (_, i) => `l${i}`);
    const run = foldRun(lines, false);
    expect([run.head.length, run.hidden]).toEqual([head, hidden]);
    expect(foldRun(lines, true).head).toHaveLength(len);
  });

  it.each([
    [[], 'Choose a side for 0 more conflicts.'],
    [['ours', null, 'both'], 'Choose a side for 1 more conflict.'],
    [[null, null], 'Choose a side for 2 more conflicts.'],
    [['ours', 'base'], 'Every conflict has a choice.'],
  ] as [(Resolution | null)[], string][])('foot for %j', (choices, text) => expect(footText(choices)).toBe(text));

  const a = textFile([conflict(0, ['o1'], ['t1']), conflict(1, ['o2'], ['t2'], null)]);
  it.each([
    ['equal content keeps both', textFile([conflict(0, ['o1'], ['t1']), conflict(1, ['o2'], ['t2'], null)]), ['ours', 'theirs']],
    ['changed theirs resets that one', textFile([conflict(0, ['o1'], ['t1']), conflict(1, ['o2'], ['t2 new'], null)]), ['ours', null]],
    ['a base appearing resets', textFile([conflict(0, ['o1'], ['t1'], []), conflict(1, ['o2'], ['t2'], null)]), [null, 'theirs']],
    ['another count starts over', textFile([conflict(0, ['o1'], ['t1'])]), [null]],
    ['another path starts over', textFile([conflict(0, ['o1'], ['t1']), conflict(1, ['o2'], ['t2'], null)], 'b.txt'), [null, null]],
  ])('carrying choices: %s', (_, next, kept) => {
    expect(carryChoices(a, ['ours', 'theirs'], next)).toEqual(kept);
  });
});

describe('resolver', () => {
  // The sides are named from what made the conflict: the operation's own
  // names, or the working tree and the stash when a stash was applied.
  const stash: StashEntry = { index: 0, oid: 'e'.repeat(40), message: 'WIP on main', time: 0 };
  it.each<{ name: string; labels: [string, string]; op: OpState | null; stashes: StashEntry[]; kind: ConflictFile['kind']; want: string[] }>([
    {
      name: 'a stash applied with conflicts',
      labels: ['Ours', 'Theirs'],
      op: null,
      stashes: [stash],
      kind: 'bothModified',
      want: ['Ours: the working tree', 'Theirs: the stash', 'Ours, the working tree', 'Theirs, the stash'],
    },
    {
      name: 'a stash whose file the working tree deleted',
      labels: ['Ours', 'Theirs'],
      op: null,
      stashes: [stash],
      kind: 'deletedByUs',
      want: ['The working tree deleted this file, and the stash changed it. Pick which version to keep.'],
    },
    {
      name: 'a merge, with a stash saved besides',
      labels: ['main', 'topic'],
      op: opState(),
      stashes: [stash],
      kind: 'bothModified',
      want: ['Ours: main', 'Theirs: topic', 'Ours, main', 'Theirs, topic'],
    },
    {
      name: 'no operation and no stash',
      labels: ['Ours', 'Theirs'],
      op: null,
      stashes: [],
      kind: 'bothModified',
      want: ['Ours: Ours', 'Theirs: Theirs', 'Ours, Ours', 'Theirs, Theirs'],
    },
  ])('names the sides of $name', async ({ labels, op, stashes, kind, want }) => {
    file = { ...textFile(kind === 'bothModified' ? [conflict(0, ['o1'], ['t1'])] : []), kind, oursLabel: labels[0], theirsLabel: labels[1] };
    set({ op, stashes });
    const { container } = render(<ConflictResolver path="a.txt" />);
    await flush();
    const shown = [...container.querySelectorAll('.key-line > span, .side-l, .whole p')].map((e) => e.textContent);
    expect(shown).toEqual(want);
  });

  it('toggles a choice, shows the result and resolves with every choice', async () => {
    const user = userEvent.setup();
    render(<ConflictResolver path="a.txt" />);
    await flush();
    expect(screen.getByText('2 conflicts, 0 chosen')).toBeInTheDocument();
    const first = screen.getByRole('group', { name: 'Conflict 1' });
    const both = within(first).getByRole('button', { name: 'Keep both' });
    await user.click(both);
    expect(first).toHaveTextContent('Conflict 1, kept both, ours first');
    expect(both).toHaveAttribute('aria-pressed', 'true');
    await user.click(both);
    expect(first).not.toHaveTextContent('kept both');
    await user.click(both);
    expect(screen.getByRole('button', { name: 'Resolve file' })).toBeDisabled();
    expect(screen.getByText('Choose a side for 1 more conflict.')).toBeInTheDocument();

    await user.click(within(screen.getByRole('group', { name: 'Conflict 2' })).getByRole('button', { name: 'Keep theirs' }));
    await user.click(screen.getByRole('button', { name: 'Result' }));
    expect(screen.getAllByText('o1')).toHaveLength(1);
    expect(screen.getByText('t2')).toBeInTheDocument();
    expect(screen.queryByText('o2')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Resolve file' }));
    await flush();
    expect(fake.callsOf('resolve_conflict')).toEqual([{ repo: '/r', path: 'a.txt', choices: ['both', 'theirs'] }]);
  });

  it('offers the base only when there is one; an empty base shows "(no lines)"', async () => {
    const user = userEvent.setup();
    render(
      <>
        <ConflictResolver path="a.txt" />
        <ContextMenu />
      </>,
    );
    await flush();
    const first = screen.getByRole('group', { name: 'Conflict 1' });
    const second = screen.getByRole('group', { name: 'Conflict 2' });
    expect(within(first).queryByText('Base, before either change')).toBeNull();
    expect(within(second).getByText('Base, before either change')).toBeInTheDocument();
    expect(within(second).getByText('(no lines)')).toBeInTheDocument();

    await user.click(within(first).getByRole('button', { name: 'More choices' }));
    let menu = screen.getByRole('menu', { name: 'More choices' });
    expect(within(menu).queryByText('Keep the base')).toBeNull();
    await user.click(within(menu).getByText('Keep both, theirs first'));
    expect(first).toHaveTextContent('kept both, theirs first');

    await user.click(within(second).getByRole('button', { name: 'More choices' }));
    menu = screen.getByRole('menu', { name: 'More choices' });
    await user.click(within(menu).getByText('Keep the base'));
    expect(second).toHaveTextContent('Conflict 2, kept the base');
    await user.click(within(second).getByRole('button', { name: 'More choices' }));
    await user.click(within(screen.getByRole('menu')).getByText('Undo this choice'));
    expect(second).not.toHaveTextContent('kept');
  });

  it('keeps choices over a refresh with equal content and drops them when a conflict changes', async () => {
    const user = userEvent.setup();
    render(<ConflictResolver path="a.txt" />);
    await flush();
    await user.click(within(screen.getByRole('group', { name: 'Conflict 1' })).getByRole('button', { name: 'Keep ours' }));
    await user.click(within(screen.getByRole('group', { name: 'Conflict 2' })).getByRole('button', { name: 'Keep ours' }));
    await reload(textFile([conflict(0, ['o1'], ['t1']), { kind: 'common', lines: ['same'] }, conflict(1, ['o2'], ['t2'], [])]));
    expect(screen.getByText('2 conflicts, 2 chosen')).toBeInTheDocument();
    // The next commit of a rebase: same count, other lines in the second conflict.
    await reload(textFile([conflict(0, ['o1'], ['t1']), { kind: 'common', lines: ['same'] }, conflict(1, ['x'], ['y'], [])]));
    expect(screen.getByText('2 conflicts, 1 chosen')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Resolve file' })).toBeDisabled();
  });

  it.each([
    ['deletedByUs', 'main deleted this file, and topic changed it. Pick which version to keep.', ['Keep the changed file', 'theirs']],
    ['deletedByThem', 'topic deleted this file, and main changed it. Pick which version to keep.', ['Keep the changed file', 'ours']],
    ['binary', "Both sides changed this binary file, so the lines can't be merged. Pick which version to keep.", ['Keep theirs, topic', 'theirs']],
  ] as const)('a whole-file conflict, %s', async (kind, text, [button, take]) => {
    const user = userEvent.setup();
    file = { ...textFile([]), kind };
    render(<ConflictResolver path="a.txt" />);
    await flush();
    expect(screen.getByText('Whole file')).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: button }));
    await flush();
    expect(fake.callsOf('resolve_file')).toEqual([{ repo: '/r', path: 'a.txt', take }]);
  });

  it('marks resolved with a toast, and shows a load failure', async () => {
    const user = userEvent.setup();
    render(<ConflictResolver path="a.txt" />);
    await flush();
    await user.click(screen.getByRole('button', { name: 'Mark resolved' }));
    await flush();
    expect(toasts()).toEqual(['Marked a.txt resolved and staged it.']);
    fake.fail('conflict_file', { code: 'git', message: 'a.txt isn’t conflicted.' });
    render(<ConflictResolver path="b.txt" />);
    await flush();
    expect(screen.getByText('a.txt isn’t conflicted.')).toBeInTheDocument();
  });
  it('names a file that is not UTF-8 by its bytes in every call', async () => {
    const user = userEvent.setup();
    const name = { path: 'a\uFFFD.txt', pathRaw: 'Yf8udHh0' };
    file = textFile([conflict(0, ['o1'], ['t1'])], name.path);
    render(<ConflictResolver {...name} />);
    await flush();
    expect(fake.callsOf('conflict_file')).toEqual([{ repo: '/r', ...name }]);
    await user.click(within(screen.getByRole('group', { name: 'Conflict 1' })).getByRole('button', { name: 'Keep ours' }));
    await user.click(screen.getByRole('button', { name: 'Resolve file' }));
    await flush();
    expect(fake.callsOf('resolve_conflict')).toEqual([{ repo: '/r', ...name, choices: ['ours'] }]);
    await user.click(screen.getByRole('button', { name: 'Mark resolved' }));
    await flush();
    expect(fake.callsOf('mark_resolved')).toEqual([{ repo: '/r', ...name }]);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { CommandPalette } from './CommandPalette';
import { runMenuCommand } from '../commands/menu';
import { getState, initialState, set, type PageState } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, logRow, repoInfo, settle } from '../test/fakeBackend';
import type { Branch, Change, LogRow, Tag, Worktree } from '../types';
import { paletteEntries, paletteList, visibleEntries, type Entry, type PaletteMode } from './entries';
import { headings, layoutRows } from './palette';
import { PaletteList } from './list';
import { TitleBar } from '../chrome/TitleBar';
import { RepoTabStrip } from '../chrome/RepoTabStrip';
import { Toolbar } from '../toolbar/Toolbar';
import { fakeClock } from '../test/clock';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { wt } from '../worktrees/testkit';
import { freshWindow } from '../windowState';

let fake: FakeBackend;

const br = (name: string, kind: Branch['kind'] = 'local', current = false): Branch => ({
  name,
  kind,
  oid: 'a'.repeat(40),
  upstream: null,
  ahead: 0,
  behind: 0,
  current,
});
const tag = (name: string): Tag => ({ name, oid: 'c'.repeat(40), annotated: false, message: null, tagger: null, time: null });
const change = (path: string, side: Change['side'] = 'unstaged'): Change => ({
  path,
  oldPath: null,
  kind: 'modified',
  side,
  additions: 1,
  deletions: 0,
});
const worktree = (path: string, branch: string, over: Partial<Worktree> = {}): Worktree =>
  wt({ path, branch, upstream: null, ...over });

/** A state with the repository /src/api open on main, and the fields given. */
const withRepo = (over: Partial<PageState> = {}): PageState => ({
  ...initialState(),
  repo: repoInfo('/src/api'),
  branches: [br('main', 'local', true)],
  ...over,
});

const entriesOf = (mode: PaletteMode, s: PageState, query = '') =>
  visibleEntries(paletteList(mode, s, { selectedRow: undefined }), query, mode, s.repo ? s : null);
const labels = (es: Entry[]) => es.map((e) => e.label);
const groups = (es: Entry[]) => [...new Set(es.map((e) => `${e.group} (${e.icon})`))];

beforeEach(() => {
  installRegistry(pageRegistry());
  freshWindow();
  resetHistory(null);
  fake = new FakeBackend().install(false);
});

describe('palette entries', () => {
  it.each<[string, PaletteMode, PageState, string, (es: Entry[]) => void]>([
    [
      'a query of two words narrows to one tag action',
      'commands',
      withRepo({ tags: [tag('release-1'), tag('release-2')] }),
      'push release-2',
      (es) => expect(labels(es)).toEqual(['Push tag release-2']),
    ],
    [
      'one word offers a jump as the last entry',
      'commands',
      withRepo(),
      ' a1b2c3d ',
      (es) => expect(es.at(-1)).toMatchObject({ id: 'jump', group: 'History', label: 'Jump to a1b2c3d in History' }),
    ],
    ['two words offer no jump', 'commands', withRepo(), 'a1b2 main', (es) => expect(es.some((e) => e.id === 'jump')).toBe(false)],
    [
      'without a repository: workspaces, repository and the second view group only',
      'commands',
      { ...initialState(), recent: [{ path: '/src/web', name: 'web', openedAt: 0 }] },
      '',
      (es) => expect(groups(es)).toEqual(['Workspaces (window)', 'Repository (repo)', 'View (paint)']),
    ],
    [
      'without a repository there is no jump',
      'commands',
      initialState(),
      'a1b2c3d',
      (es) => expect(es.some((e) => e.id === 'jump')).toBe(false),
    ],
    [
      'a remote branch with a local namesake is not offered for checkout, but for merge and rebase',
      'commands',
      withRepo({ branches: [br('main', 'local', true), br('feature'), br('origin/feature', 'remote'), br('origin/HEAD', 'remote'), br('origin/other', 'remote')] }),
      'origin/',
      (es) =>
        expect(labels(es)).toEqual([
          'Check out origin/other',
          'Merge origin/feature into main',
          'Merge origin/other into main',
          'Rebase main onto origin/feature',
          'Interactive rebase onto origin/feature…',
          'Rebase main onto origin/other',
          'Interactive rebase onto origin/other…',
          'Jump to origin/ in History',
        ]),
    ],
    [
      'a word may run from a name into the text after it',
      'commands',
      withRepo({ branches: [br('main', 'local', true), br('feature')] }),
      'onto feature…',
      (es) => expect(labels(es)).toEqual(['Interactive rebase onto feature…']),
    ],
    [
      'the switcher never lists the open repository and lists a path once, in its first group',
      'repos',
      withRepo({
        repoTabs: ['/src/api', '/src/web', 'ssh://dev-box/~/infra'],
        recent: [
          { path: '/src/web', name: 'web', openedAt: 0 },
          { path: '/src/api', name: 'api', openedAt: 0 },
          { path: '/src/old', name: 'old', openedAt: 0 },
        ],
        worktrees: [
          worktree('/src/api', 'main', { isMain: true, current: true }),
          worktree('/src/api-wt/feat', 'feat'),
          worktree('/src/gone', 'gone', { prunable: true }),
        ],
      }),
      '',
      (es) =>
        expect(es.map((e) => [e.group, e.label, e.id])).toEqual([
          ['Open tabs', 'web', 'switch:/src/web'],
          ['Open tabs', 'dev-box: infra', 'switch:ssh://dev-box/~/infra'],
          ['Worktrees', 'feat (feat)', 'switch:/src/api-wt/feat'],
          ['Recent', 'old', 'switch:/src/old'],
          ['Other', 'Open another repository…', 'open'],
        ]),
    ],
    [
      'the window\'s workspace lists its repositories under its name',
      'repos',
      withRepo({ workspace: { id: 'w1', name: 'Work', accent: '', identityId: null, rules: [], repos: ['/src/api', '/src/lib'] } }),
      '',
      (es) => expect(es.map((e) => `${e.group}: ${e.label}`)).toEqual(['Work: lib', 'Other: Open another repository…']),
    ],
    [
      'a paused rebase offers continue, skip, abort and the conflicts',
      'commands',
      withRepo({
        op: { kind: 'rebase', step: 1, total: 2, ours: 'main', theirs: 'abc1234', stoppedAt: null, reason: 'conflicts', conflicts: ['a', 'b'], message: null, running: false },
      }),
      '',
      (es) =>
        expect(labels(es.filter((e) => e.group === 'In progress'))).toEqual([
          'Continue the rebase',
          'Skip abc1234',
          'Abort the rebase',
          'Show 2 conflicted files',
        ]),
    ],
    [
      'a merge cannot be skipped',
      'commands',
      withRepo({
        op: { kind: 'merge', step: null, total: null, ours: 'main', theirs: 'topic', stoppedAt: null, reason: 'other', conflicts: [], message: null, running: false },
      }),
      '',
      (es) => expect(labels(es.filter((e) => e.group === 'In progress'))).toEqual(['Continue the merge', 'Abort the merge']),
    ],
    [
      'worktrees: clean-up when there are candidates; windows only for the others',
      'commands',
      withRepo({
        worktrees: [
          worktree('/src/api', 'main', { isMain: true, current: true }),
          worktree('/w/done', 'done', { merged: true }),
          worktree('/w/gone', 'gone', { prunable: true }),
        ],
      }),
      'worktree',
      (es) =>
        expect(labels(es.filter((e) => e.group === 'Worktrees'))).toEqual([
          'Create worktree from a branch',
          'Create worktree with a new branch',
          'Create worktree from a pull request',
          'Show worktrees',
          'Remove 2 merged or gone worktrees…',
          'Worktree settings…',
          'Open main in Terminal',
          'Reveal main in File Manager',
          'Open done in a new window',
          'Open done here',
          'Open done in Terminal',
          'Reveal done in File Manager',
        ]),
    ],
    [
      'pull and push name their counts',
      'commands',
      withRepo({ repo: { ...repoInfo('/src/api'), head: { branch: 'main', oid: null, detached: false, upstream: 'origin/main', ahead: 2, behind: 3 } } }),
      'remote',
      (es) => expect(labels(es.filter((e) => e.group === 'Remote'))).toEqual(['Fetch', 'Pull 3 from origin/main', 'Push 2 to origin/main']),
    ],
  ])('%s', (_, mode, state, query, check) => {
    check(entriesOf(mode, state, query));
  });

  it('lists a file once when it is changed twice and in the selected commit; ids are unique', () => {
    const s = withRepo({
      tab: 'history',
      status: [change('src/a.ts', 'staged'), change('src/a.ts'), change('b.md')],
      detailPaths: ['src/a.ts', 'c.txt'],
      tags: [tag('v1')],
      branches: [br('main', 'local', true), br('v1'), br('origin/v1', 'remote')],
      worktrees: [worktree('/src/api', 'main', { isMain: true, current: true }), worktree('/w/x', 'x')],
      recent: [{ path: '/w/x', name: 'x', openedAt: 0 }],
      identities: [{ id: 'i1', label: 'Work', name: 'A', email: 'a@x', signingKey: null, signingFormat: null, sshKey: null }],
      workspaces: [{ id: 'w1', name: 'One', accent: '', identityId: null, rules: [], repos: [] }],
      submodules: [{ path: 'sub', oid: null, state: 'uninitialized' }],
      lfs: { installed: true, used: true, files: 2 },
    });
    const es = entriesOf('commands', s);
    const ids = es.map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(labels(es.filter((e) => e.group === 'Files'))).toEqual([
      'Blame src/a.ts',
      'History of src/a.ts',
      'Blame b.md',
      'History of b.md',
      'Blame c.txt',
      'History of c.txt',
    ]);
    // Off the History view the commit's files are not offered.
    expect(entriesOf('commands', { ...s, tab: 'changes' }).filter((e) => e.group === 'Files')).toHaveLength(4);
  });

  it('names the program settings Preferences and finds them by either word', () => {
    for (const s of [withRepo(), { ...initialState() }]) {
      for (const query of ['pref', 'settings', 'Preferences']) {
        const found = entriesOf('commands', s, query).filter((e) => e.id === 'settings');
        expect(labels(found), query).toEqual(['Preferences…']);
      }
    }
  });

  it('draws one heading for the two adjacent View groups and two for Repository', () => {
    const s = withRepo({ submodules: [{ path: 'sub', oid: null, state: 'modified' }] });
    const es = entriesOf('commands', s);
    const groupOf = (i: number) => es[i].group;
    const texts = headings(layoutRows(es.length, groupOf), groupOf);
    expect(texts.filter((h) => h === 'View')).toHaveLength(1);
    expect(texts.filter((h) => h === 'Repository')).toHaveLength(2);
    expect(new Set(es.filter((e) => e.group === 'View').map((e) => e.icon))).toEqual(new Set(['window', 'paint']));
  });

  // The stash is jumped to only when there is one that the query can name.
  it.each<[string, string, Partial<PageState>, boolean]>([
    ['stash with none', 'stash', {}, false],
    ['stash with one', 'stash', { stashes: [{ index: 0, oid: 'e'.repeat(40), message: 'WIP', time: 0 }] }, true],
    ['refs/stash with none', 'refs/stash', {}, false],
    ['the second stash with one', 'stash@{1}', { stashes: [{ index: 0, oid: 'e'.repeat(40), message: 'WIP', time: 0 }] }, false],
    ['the first stash with one', 'stash@{0}', { stashes: [{ index: 0, oid: 'e'.repeat(40), message: 'WIP', time: 0 }] }, true],
    ["the stash's parent with none", 'stash^', {}, false],
    ['a branch named stash', 'stash', { branches: [br('main', 'local', true), br('stash')] }, true],
    ['a tag named stash', 'stash', { tags: [tag('stash')] }, true],
    ['a name that only starts with stash', 'stashed-work', {}, true],
  ])('%s: jump offered %#', (_name, query, over, offered) => {
    expect(entriesOf('commands', withRepo(over), query).some((e) => e.id === 'jump')).toBe(offered);
  });

  it('offers the selected commit only on History with its row loaded', () => {
    const row = { ...logRow(4), oid: 'd'.repeat(40), short: 'ddddddd' };
    const s = withRepo({ tab: 'history', selOid: row.oid, selIndex: 4 });
    const commit = (state: PageState, selectedRow: LogRow | undefined = row) =>
      paletteEntries('commands', state, { selectedRow, selectedOnHead: false }).filter((e) => e.group.startsWith('Commit'));
    expect(labels(commit(s))).toEqual([
      'Cherry-pick ddddddd onto main',
      'Revert ddddddd',
      'Interactive rebase from ddddddd…',
      'Create tag on ddddddd…',
    ]);
    expect(commit(s)[0].group).toBe('Commit ddddddd');
    expect(commit({ ...s, tab: 'changes' })).toEqual([]);
    expect(commit({ ...s, selOid: null })).toEqual([]);
    expect(paletteEntries('commands', s, { selectedRow: undefined }).some((e) => e.group.startsWith('Commit'))).toBe(false);
    // A merge commit is neither reverted nor picked: git would need a parent chosen.
    const merge = { ...row, parents: ['a'.repeat(40), 'b'.repeat(40)] };
    expect(labels(commit(s, merge))).toEqual(['Interactive rebase from ddddddd…', 'Create tag on ddddddd…']);
  });

  it('offers to cherry-pick the selected commit only once it is known not to be on HEAD', () => {
    const row = { ...logRow(4), oid: 'd'.repeat(40), short: 'ddddddd' };
    const s = withRepo({ tab: 'history', selOid: row.oid, selIndex: 4 });
    const pick = (selectedOnHead?: boolean | null | 'asking') =>
      paletteEntries('commands', s, { selectedRow: row, selectedOnHead }).some((e) => e.id === 'c:pick');
    expect([pick(false), pick(null), pick(true), pick('asking'), pick(undefined)]).toEqual([true, true, false, false, false]);
  });

  it('offers a branch checked out in another worktree as that worktree, opened here', async () => {
    const s = withRepo({
      branches: [br('main', 'local', true), br('topic'), br('wt-one')],
      worktrees: [worktree('/src/api', 'main', { current: true, isMain: true }), worktree('/src/wt-one', 'wt-one')],
    });
    const es = entriesOf('commands', s, 'switch').filter((e) => e.id.startsWith('switch:'));
    expect(es.map((e) => [e.id, e.label, e.hint ?? ''])).toEqual([
      ['switch:topic', 'Switch to topic', ''],
      ['switch:wt-one', 'Switch to wt-one in its worktree', '/src/wt-one'],
    ]);
    set(s);
    fake.defer('open_repo');
    es.find((e) => e.id === 'switch:wt-one')!.run();
    expect((await fake.next('open_repo')).args).toEqual({ path: '/src/wt-one' });
    expect(fake.callsOf('switch_branch')).toEqual([]);
  });

  it('puts ⌘N on the new-branch worktree entry, where the shortcut leads', () => {
    const hints = Object.fromEntries(entriesOf('commands', withRepo()).map((e) => [e.id, e.hint]));
    expect(hints).toMatchObject({ 'wt:new': undefined, 'wt:newb': '⌘N', 'wt:pr': '⌘⇧N', open: '⌘O', find: '⌘F' });
  });

  it('branch and tag entries run the branch and tag actions', async () => {
    set(withRepo({ tags: [tag('v1')], branches: [br('main', 'local', true), br('topic')] }));
    const es = entriesOf('commands', getState());
    es.find((e) => e.id === 'tag:push:v1')!.run();
    es.find((e) => e.id === 'switch:topic')!.run();
    await settle();
    expect(fake.callsOf('push_tag')).toEqual([{ repo: '/src/api', name: 'v1' }]);
    expect(fake.callsOf('switch_branch')).toEqual([{ repo: '/src/api', name: 'topic' }]);
  });
});

describe('palette', () => {
  // The palette prepares its search a frame after it opens: on a fake clock
  // that happens only where a test moves the clock, never at a moment the
  // machine's speed picks.
  let user: ReturnType<typeof fakeClock>;
  beforeEach(() => {
    user = fakeClock();
  });
  const input = () => screen.getByRole('combobox');
  const active = () => document.getElementById(input().getAttribute('aria-activedescendant') ?? '');

  async function show(state: Partial<PageState>, mode: PaletteMode = 'commands') {
    set({ ...state, palette: true, paletteMode: mode });
    render(<CommandPalette />);
    await act(() => settle());
  }

  it('is a combobox over a list; arrows wrap, Enter runs the highlighted entry and closes', async () => {
    await show(withRepo());
    expect(screen.getByRole('dialog', { name: 'Command palette' })).toBeInTheDocument();
    expect(input()).toHaveAccessibleName('Command');
    expect(input()).toHaveAttribute('placeholder', 'Type a command, a branch or a commit hash');
    expect(input()).toHaveFocus();
    expect(active()).toHaveTextContent('New branch…');
    await user.keyboard('{ArrowUp}');
    expect(active()).toHaveTextContent("Stop following the system's Light and Dark");
    await user.keyboard('{ArrowDown}{ArrowDown}');
    expect(active()).toHaveTextContent('Find commits…');
    await user.type(input(), 'show worktrees');
    expect(active()).toHaveTextContent('Show worktrees');
    await user.keyboard('{Enter}');
    expect(getState()).toMatchObject({ palette: false, tab: 'worktrees' });
  });

  it.each([
    ['at the first keystroke', false],
    ['a frame after it opened', true],
  ])('typing resets the highlight to the first match; search prepared %s', async (_, ahead) => {
    const prepare = vi.spyOn(PaletteList.prototype, 'prepare');
    await show(withRepo({ tags: [tag('t1'), tag('t2')] }));
    if (ahead) act(() => void vi.advanceTimersByTime(100));
    expect(prepare).toHaveBeenCalledTimes(ahead ? 1 : 0);
    await user.keyboard('{ArrowUp}');
    await user.type(input(), 'tag t2');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Show tag t2', 'Push tag t2', 'Delete tag t2']);
    expect(active()).toHaveTextContent('Show tag t2');
  });

  it('leaves out merging a branch already in HEAD, once the backend says so, and still offers rebasing onto it', async () => {
    const at = (name: string, oid: string, kind: Branch['kind'] = 'local') => ({ ...br(name, kind), oid });
    // "level" sits on HEAD itself: known without asking.
    const branches = [
      br('main', 'local', true),
      at('topic', 't'.repeat(40)),
      at('done', 'd'.repeat(40)),
      at('level', 'a'.repeat(40)),
      at('origin/done', 'd'.repeat(40), 'remote'),
      at('origin/new', 'e'.repeat(40), 'remote'),
    ];
    fake.defer('is_ancestor');
    await show(withRepo({ branches }));
    const merges = () => screen.queryAllByRole('option').map((o) => o.textContent).filter((t) => t?.startsWith('Merge '));
    // Until the answers come, every branch but the one at HEAD is offered; git decides.
    await user.type(input(), 'merge');
    expect(merges()).toEqual(['Merge topic into main', 'Merge done into main', 'Merge origin/done into main', 'Merge origin/new into main']);
    const asked = new Map<string, boolean>([
      ['t'.repeat(40), false],
      ['d'.repeat(40), true],
      ['e'.repeat(40), false],
    ]);
    for (let i = 0; i < 3; i++) {
      const call = await fake.next<boolean>('is_ancestor');
      expect(call.args).toMatchObject({ repo: '/src/api', rev: 'HEAD' });
      call.resolve(asked.get(call.args.oid as string)!);
    }
    expect(fake.pendingCount('is_ancestor')).toBe(0);
    await act(() => settle());
    expect(merges()).toEqual(['Merge topic into main', 'Merge origin/new into main']);
    await user.clear(input());
    await user.type(input(), 'rebase main onto');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Rebase main onto topic',
      'Rebase main onto done',
      'Rebase main onto level',
      'Rebase main onto origin/done',
      'Rebase main onto origin/new',
    ]);
  });

  it('says when nothing matches', async () => {
    await show(withRepo(), 'repos');
    await user.type(input(), 'zzz');
    expect(screen.getByText('No repository matches “zzz”.')).toBeInTheDocument();
    expect(input()).not.toHaveAttribute('aria-activedescendant');
    await user.keyboard('{Enter}');
    expect(getState().palette).toBe(true);
  });

  it('a mouse press keeps the focus in the input; hovering highlights and a click runs', async () => {
    await show({ ...initialState() });
    const item = screen.getByRole('option', { name: /Appearance…/ });
    expect(fireEvent.mouseDown(item)).toBe(false);
    fireEvent.mouseMove(item);
    expect(item).toHaveAttribute('aria-selected', 'true');
    expect(input()).toHaveAttribute('aria-activedescendant', item.id);
    await user.click(item);
    expect(getState()).toMatchObject({ palette: false, sheet: 'appearance' });
  });

  it('draws only a slice of thousands of entries, keeps the highlight drawn and scrolls to it', async () => {
    const tags = Array.from({ length: 5000 }, (_, i) => tag(`v${i}`));
    await show(withRepo({ tags }));
    const list = screen.getByRole('listbox');
    expect(Number(list.dataset.count)).toBeGreaterThan(15000);
    expect(screen.getAllByRole('option').length).toBeLessThan(60);
    await user.keyboard('{ArrowUp}');
    expect(active()).toHaveTextContent("Stop following the system's Light and Dark");
    expect(list.scrollTop).toBeGreaterThan(15000 * 30);
    expect(screen.getAllByRole('option').length).toBeLessThan(60);
    // A new query starts again at the top.
    await user.type(input(), 'v4999');
    expect(list.scrollTop).toBe(0);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Show tag v4999',
      'Push tag v4999',
      'Delete tag v4999',
      'Jump to v4999 in History',
    ]);
  });

  it('labels built from names are text', async () => {
    await show(withRepo({ tags: [tag('<img src=x onerror=alert(1)>')] }));
    await user.type(input(), 'onerror');
    expect(screen.getAllByRole('option')[0]).toHaveTextContent('Show tag <img src=x onerror=alert(1)>');
    expect(document.querySelector('.palette img')).toBeNull();
  });

  it('keeps the entries of the moment it opened', async () => {
    await show(withRepo({ tags: [tag('old')] }));
    act(() => set({ tags: [tag('new')] }));
    await user.type(input(), 'tag');
    expect(screen.queryByText('Show tag new')).toBeNull();
    expect(screen.getByText('Show tag old')).toBeInTheDocument();
  });

  it('the menu commands toggle and switch the mode', async () => {
    render(<CommandPalette />);
    act(() => runMenuCommand('switch-repo'));
    expect(screen.getByRole('dialog', { name: 'Switch repository' })).toBeInTheDocument();
    expect(input()).toHaveAccessibleName('Repository');
    act(() => runMenuCommand('palette'));
    expect(getState()).toMatchObject({ palette: true, paletteMode: 'commands' });
    expect(screen.getByRole('dialog', { name: 'Command palette' })).toBeInTheDocument();
    act(() => runMenuCommand('palette'));
    expect(getState().palette).toBe(false);
    expect(fake.calls).toEqual([]);
  });
});

describe('ways in', () => {
  it('the title bar opens the palette, the tab strip the switcher, the toolbar a new worktree', async () => {
    set({ repo: repoInfo('/src/api'), repoTabs: ['/src/api'] });
    render(
      <>
        <TitleBar />
        <RepoTabStrip />
        <Toolbar />
      </>,
    );
    await userEvent.click(screen.getByRole('button', { name: /Search or run a command/ }));
    expect(getState()).toMatchObject({ palette: true, paletteMode: 'commands' });
    await userEvent.click(screen.getByRole('button', { name: 'Open another repository' }));
    expect(getState()).toMatchObject({ palette: true, paletteMode: 'repos' });
    await userEvent.click(screen.getByRole('button', { name: 'New worktree' }));
    expect(getState()).toMatchObject({ palette: false, sheet: 'newWorktree', newWorktree: { source: 'newBranch' } });
  });
});

// Replies that arrive after the user opened another repository (or the same
// one afresh) must leave the repository now shown as it is.
import { beforeEach, describe, expect, it } from 'vitest';
import { closeRepository, openRepository } from './page/repository';
import { noticeWithUndo } from './page/undo';
import { refresh } from './page/refresh';
import { REPO_FIELDS } from './store';
import { getState, initialState, set, type PageState } from './store';
import { resetHistory } from './history/cache';
import { runSearch } from './history/find';
import { jumpToRevision } from './history/selection';
import { jumpEntry } from './palette/entries';
import { runCommit } from './changes/actions';
import { addBranch } from './refs/actions';
import { createWorktree } from './worktrees/create';
import { pinIdentityHere } from './changes/identity';
import { mergeInto, startRebase } from './ops/operations';
import { fetchRemote } from './toolbar/remote';
import { FakeBackend, repoInfo, scriptRepositories, settle } from './test/fakeBackend';
import { opState } from './test/opState';
import type { OpOutcome, Tag } from './types';
import { freshWindow } from './windowState';

let fake: FakeBackend;

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install(), (p) => p, 30);
});

/** Everything of the page state but the toasts and busy marks. */
function shown(): Omit<PageState, 'toasts' | 'busy'> {
  const { toasts: _t, busy: _b, ...rest } = getState();
  return structuredClone(rest);
}

const conflicted: OpOutcome = {
  status: 'stopped',
  state: opState({ conflicts: ['a.txt'] }),

  undo: null,
};

interface Case {
  name: string;
  /** Prepares /a before the call. */
  before?: () => void;
  /** The command that is held until the other repository is shown. */
  held: string;
  reply: unknown;
  start: () => Promise<unknown>;
}

const cases: Case[] = [
  {
    name: 'history find',
    before: () => set((s) => ({ search: { ...s.search, open: true, filter: { ...s.search.filter, text: 'fix' } } })),
    held: 'log_search',
    reply: [3, 5],
    start: () => runSearch(),
  },
  { name: 'operation outcome', held: 'merge', reply: conflicted, start: () => mergeInto('topic') },
  {
    name: 'undo notice (frame)',
    held: 'undo_list',
    reply: [{ id: 'u1', label: 'Commit', time: 10 }],
    start: () => noticeWithUndo('Committed abc1234: Fix', { label: 'Commit', since: 0 }),
  },
  { name: 'history jump', held: 'log_row_of', reply: 7, start: () => jumpToRevision('v1') },
  { name: 'palette jump', held: 'log_row_of', reply: 7, start: async () => jumpEntry('v1', 'commands', { stashes: [], branches: [], tags: [] })!.run() },
  {
    name: 'commit (changes)',
    before: () => set({ draft: 'Fix it' }),
    held: 'commit',
    reply: 'c'.repeat(40),
    start: () => runCommit('Fix it', false, false),
  },
  { name: 'new branch (refs)', held: 'create_branch', reply: null, start: () => addBranch('topic', false) },
  {
    name: 'new worktree (worktrees)',
    held: 'add_worktree',
    reply: { path: '/a-topic', branch: 'topic', head: 'b'.repeat(40), main: false, locked: false, prunable: false },
    start: () => createWorktree({ source: { kind: 'newBranch', name: 'topic', start: null }, path: null, runRecipe: true }),
  },
  { name: 'identity (settings)', held: 'set_repo_identity', reply: null, start: () => pinIdentityHere(null) },
  { name: 'fetch (toolbar)', held: 'fetch', reply: null, start: () => fetchRemote() },
];

describe.each([
  ['another repository', ['/b']],
  ['the same repository opened again', ['/b', '/a']],
])('a late reply after opening %s', (_, opens) => {
  it.each(cases)('$name changes nothing of it', async ({ before, held, reply, start }) => {
    await openRepository('/a');
    before?.();
    fake.defer(held);
    const run = start();
    const call = await fake.next(held);
    for (const p of opens) await openRepository(p);
    set({ draft: 'Other draft', tab: 'changes', selIndex: 2, toasts: [] });
    const then = shown();

    call.resolve(reply);
    await run;
    await settle();

    expect(shown()).toEqual(then);
    // At most a notice that names the repository it was for.
    for (const t of getState().toasts) expect(t.text).toMatch(/^a: /);
  });
});

describe('an operation settled in another repository', () => {
  it('leaves no banner there and names its own repository in the toast', async () => {
    await openRepository('/a');
    fake.defer('merge');
    const run = mergeInto('topic');
    const call = await fake.next('merge');
    await openRepository('/b');
    call.resolve(conflicted);
    await run;
    expect(getState().op).toBeNull();
    expect(getState().tab).toBe('history');
    expect(getState().toasts.map((t) => t.text)).toEqual([
      'a: The merge stopped: 1 file has conflicts. Resolve them, then continue.',
    ]);
  });
});

describe('opening and closing reset the same fields', () => {
  const tags: Tag[] = [{ name: 'v1', target: 'a'.repeat(40), annotated: false, message: null } as unknown as Tag];

  it('closing a repository with tags leaves none for the next one', async () => {
    fake.reply('tags', tags).reply('repo_tags', ['work']);
    fake.reply('submodules', [{ path: 'lib', url: 'x', oid: null, state: 'clean' }]);
    fake.reply('lfs_info', { installed: true, tracked: ['*.bin'], files: 1 });
    await openRepository('/a');
    set({ draft: 'half a message', search: { ...getState().search, open: true } });
    expect(getState().tags).toEqual(tags);

    await closeRepository();
    const start = initialState();
    for (const k of REPO_FIELDS) expect([k, getState()[k]]).toEqual([k, start[k]]);

    // The next repository has none: nothing of the last one shows there.
    fake.reply('tags', []).reply('repo_tags', []).reply('submodules', []).reply('lfs_info', null);
    await openRepository('/b');
    expect([getState().tags, getState().repoTags, getState().submodules, getState().lfs]).toEqual([[], [], [], null]);
  });
});

describe('the rebase notice', () => {
  it('names the branch its own refresh read, also when a watcher refresh overtook it', async () => {
    await openRepository('/a');
    set({ toasts: [] });
    fake.defer('rebase_interactive');
    const run = startRebase('b'.repeat(40), [
      { action: 'pick', oid: '1'.repeat(40), short: '1111111', summary: 'One' },
      { action: 'squash', oid: '2'.repeat(40), short: '2222222', summary: 'Two' },
    ] as never);
    const call = await fake.next('rebase_interactive');

    // While the rebase runs a watcher refresh reads the detached head.
    const detached = { ...repoInfo('/a'), head: { ...repoInfo('/a').head, branch: null, oid: '0704547'.padEnd(40, '0'), detached: true } };
    fake.reply('repo_info', detached);
    await refresh();
    expect(getState().repo?.head.branch).toBeNull();

    // The rebase's own refresh reads the branch; a later watcher refresh overtakes it.
    fake.defer('repo_info');
    call.resolve({ status: 'done', state: null, undo: null });
    const own = await fake.next('repo_info');
    const watcher = refresh();
    const late = await fake.next('repo_info');
    own.resolve(repoInfo('/a'));
    await run;
    late.resolve(repoInfo('/a'));
    await watcher;

    expect(getState().toasts.map((t) => t.text)).toEqual(['Rebased 2 commits on main.']);
  });
});

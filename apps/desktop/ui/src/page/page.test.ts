import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerAsk, askConfirm } from '../ui/confirm';
import { applySetupProgress } from './setupProgress';
import { noticeWithUndo, type UndoSource } from './undo';
import { runAndRefresh } from './runAndRefresh';
import { trackEvent } from './usage';
import { closeRepository, openRepository } from './repository';
import { CHANGE_WAIT_MAX_MS, refresh } from './refresh';
import { startPage, startRepository } from './boot';
import { busyFlag, getState, set } from '../store';
import { historyCache, resetHistory } from '../history/cache';
import { FakeBackend, logRow, repoInfo, scriptRepositories, settle, type Deferred } from '../test/fakeBackend';
import type { Change, UndoEntry, Worktree } from '../types';
import { freshWindow } from '../windowState';

let fake: FakeBackend;

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install(), (p) => p.replace(/\/sub$/, ''));
});

afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

/** The page booted under fake timers with `path` open, no calls recorded yet. */
async function bootedOn(path: string): Promise<void> {
  vi.useFakeTimers();
  const boot = startPage();
  await vi.runAllTimersAsync();
  await boot;
  await openRepository(path);
  fake.clearCalls();
}

const toastTexts = () => getState().toasts.map((t) => t.text);
const change = (path: string): Change => ({
  path,
  oldPath: null,
  kind: 'modified',
  side: 'unstaged',
  additions: 1,
  deletions: 0,
});

describe('opening and closing', () => {
  it('opens a sub-folder as its top-level folder: state, tab and last repository', async () => {
    expect(await openRepository('/src/app/sub')).toBe(true);
    expect(getState().repo?.path).toBe('/src/app');
    expect(getState().repoTabs).toEqual(['/src/app']);
    expect(localStorage.getItem('corvalent-last-repo:main')).toBe('/src/app');
    expect(fake.callsOf('status')).toEqual([{ repo: '/src/app' }]);
    expect(busyFlag(getState(), 'open')).toBe(false);
  });

  it('keeps the open repository when another fails to open, with a toast', async () => {
    await openRepository('/src/app');
    fake.fail('open_repo', { code: 'notARepo', message: '/tmp/x is not inside a Git repository.' });
    expect(await openRepository('/tmp/x')).toBe(false);
    expect(getState().repo?.path).toBe('/src/app');
    expect(toastTexts()).toEqual(["Couldn't open /tmp/x. /tmp/x is not inside a Git repository."]);
    expect(localStorage.getItem('corvalent-last-repo:main')).toBe('/src/app');
  });

  it('hands the message to an error handler instead of a toast', async () => {
    fake.fail('open_repo', 'ssh: connect to host dev-box: refused');
    const seen: string[] = [];
    expect(await openRepository('ssh://dev-box/~/x', (m) => seen.push(m))).toBe(false);
    expect(seen).toEqual(['ssh: connect to host dev-box: refused']);
    expect(toastTexts()).toEqual([]);
    expect(localStorage.getItem('corvalent-last-repo:main')).toBeNull();
  });

  it('adds the tab after the repository open before', async () => {
    await openRepository('/a');
    await openRepository('/b');
    await openRepository('/a');
    await openRepository('/c');
    expect(getState().repoTabs).toEqual(['/a', '/c', '/b']);
    expect(JSON.parse(localStorage.getItem('corvalent-tabs:main')!)).toEqual(['/a', '/c', '/b']);
  });

  it.each([
    ['opening another repository', () => openRepository('/b')],
    ['closing the repository', () => closeRepository()],
  ])('%s drops an open question and menu; an old answer does nothing', async (_, step) => {
    await openRepository('/a');
    const ran: string[] = [];
    askConfirm({
      title: 'Commit anyway?',
      body: 'This repo expects another identity.',
      answers: [{ label: 'Commit anyway', run: () => ran.push('commit'), primary: true }],
    });
    const answer = getState().ask!.answers[0];
    set({ menu: { x: 1, y: 1, items: [], label: 'Branch' } });
    await step();
    expect(getState().ask).toBeNull();
    expect(getState().menu).toBeNull();
    // An answer that was already on its way (the dialog drawn before the switch).
    set({ ask: { title: 't', body: 'b', answers: [answer], repo: '/a' } });
    answerAsk(answer);
    expect(ran).toEqual([]);
    expect(getState().ask).toBeNull();
  });

  it('runs an answer while its repository is still open', async () => {
    await openRepository('/a');
    const ran: string[] = [];
    askConfirm({ title: 'Abort?', body: '', answers: [{ label: 'Abort merge', run: () => ran.push('abort') }] });
    answerAsk(getState().ask!.answers[0]);
    expect(ran).toEqual(['abort']);
  });

  it('of two opens in flight the later one wins, whichever answers last', async () => {
    fake.defer('open_repo');
    const first = openRepository('/b');
    const second = openRepository('/c');
    const b = await fake.next('open_repo');
    const c = await fake.next('open_repo');
    fake.reply('open_repo', (a) => repoInfo(String(a.path)));
    c.resolve(repoInfo('/c'));
    expect(await second).toBe(true);
    b.resolve(repoInfo('/b'));
    expect(await first).toBe(false);
    expect(getState().repo?.path).toBe('/c');
    expect(getState().repoTabs).toEqual(['/c']);
    expect(busyFlag(getState(), 'open')).toBe(false);
  });

  it('closing keeps the tab and forgets the last repository', async () => {
    await openRepository('/a');
    await closeRepository();
    expect(getState().repo).toBeNull();
    expect(getState().repoTabs).toEqual(['/a']);
    expect(localStorage.getItem('corvalent-last-repo:main')).toBeNull();
  });
});

describe('the reads of a repository being opened', () => {
  // The open's own reply is the repository's head and remotes: repo_info is not asked again.
  // The identity comes with its check; the worktrees with their details, once the first wave is in.
  const FIRST_WAVE = ['status', 'branches', 'stashes', 'op_state'];
  const SECOND_WAVE = ['identity_check', 'tags', 'submodules', 'lfs_info', 'repo_tags'];
  const page = (n: number) => ({ total: n, offset: 0, maxLanes: 1, rows: Array.from({ length: n }, (_, i) => logRow(i)) });
  const tag = { name: 'v1', oid: 'a'.repeat(40), annotated: false, message: null, tagger: null, time: null };

  const REST = ['recent_repos', ...FIRST_WAVE, ...SECOND_WAVE];
  /**
   * Holds every read of the opening: answers the first history page, then
   * returns the reads asked for after its rows were drawn, to be answered in
   * the order a case gives.
   */
  async function holdAll(): Promise<Map<string, Deferred>> {
    for (const cmd of ['log_page', ...REST]) fake.defer(cmd);
    (await fake.next('log_page')).resolve(page(1));
    const held = new Map<string, Deferred>();
    for (const cmd of REST) held.set(cmd, await fake.next(cmd));
    return held;
  }

  it.each([
    ['opening a repository', () => openRepository('/a')],
    [
      'the start repository',
      () => {
        window.history.replaceState(null, '', '/?repo=%2Fa');
        return startPage();
      },
    ],
  ])('%s asks for the first history page once and shows the rows of that reply', async (_, open) => {
    fake.defer('log_page');
    const done = open();
    const first = await fake.next('log_page');
    // Everything else of the opening has answered meanwhile.
    await settle(40);
    first.resolve(page(3));
    await done;
    await settle(20);
    expect(fake.callsOf('log_page')).toEqual([{ repo: '/a', offset: 0, limit: 200 }]);
    expect(fake.pendingCount('log_page')).toBe(0);
    expect([...historyCache().rows.values()].map((r) => r.summary)).toEqual(['Commit 0', 'Commit 1', 'Commit 2']);
  });

  it('asks for the history first, every other read at once once its rows are drawn, and ends when all are in', async () => {
    let done = false;
    for (const cmd of ['log_page', ...REST]) fake.defer(cmd);
    const open = openRepository('/a').then(() => (done = true));
    const first = await fake.next('log_page');
    await settle(40);
    // Nothing else competes with the rows for the page while they are not in.
    expect(fake.commands()).toEqual(['open_repo', 'log_page']);
    first.resolve(page(1));
    const held = new Map<string, Deferred>();
    for (const cmd of REST) held.set(cmd, await fake.next(cmd));
    expect(historyCache().total).toBe(1);
    // Not one of them answered yet, so none waited for another.
    expect(new Set(fake.commands().slice(2))).toEqual(new Set(REST));
    for (const cmd of REST) {
      if (cmd !== 'tags') held.get(cmd)!.resolve(cmd === 'op_state' ? null : []);
    }
    await settle(40);
    expect(done).toBe(false);
    held.get('tags')!.resolve([]);
    await open;
    expect(fake.callsOf('log_page')).toHaveLength(1);
    expect(fake.callsOf('repo_info')).toEqual([]);
    expect(busyFlag(getState(), 'open')).toBe(false);
  });

  it('reads each fact once: one command of each, the worktrees once with their details', async () => {
    fake.defer('worktrees');
    fake.reply('identity_check', {
      current: { name: 'Ada', email: 'ada@example.com', signingKey: null },
      expected: null,
      source: null,
      mismatch: false,
    });
    // The open worktree's own status: two paths (one on both sides), one ahead and two behind.
    const info = repoInfo('/a');
    fake.reply('open_repo', { ...info, head: { ...info.head, upstream: 'origin/main', ahead: 1, behind: 2 } });
    fake.reply('status', [change('a.txt'), { ...change('a.txt'), side: 'staged' }, change('b.txt')]);
    await openRepository('/a');
    const worktrees = await fake.next('worktrees');
    const wt: Worktree = {
      path: '/a',
      branch: 'main',
      oid: null,
      isMain: true,
      current: true,
      detached: false,
      locked: false,
      prunable: false,
      changes: 0,
      ahead: 0,
      behind: 0,
      upstream: null,
      merged: false,
      gone: false,
      lastCommitTime: null,
      lastSummary: null,
      op: null,
    };
    const other: Worktree = { ...wt, path: '/a-dev', branch: 'dev', isMain: false, current: false, changes: 5, ahead: 3 };
    // The backend leaves the open worktree's counts out: they come from the page's own status and head.
    worktrees.resolve([wt, other]);
    await settle(20);
    const counts = new Map<string, number>();
    for (const cmd of fake.commands()) counts.set(cmd, (counts.get(cmd) ?? 0) + 1);
    expect([...counts].filter(([, n]) => n > 1)).toEqual([]);
    expect(counts.has('identity')).toBe(false);
    expect(fake.callsOf('worktrees')).toEqual([{ repo: '/a', detail: true, ownStatus: false }]);
    expect(getState().identity).toEqual({ name: 'Ada', email: 'ada@example.com', signingKey: null });
    const own = { changes: 2, ahead: 1, behind: 2, upstream: 'origin/main' };
    expect(getState().worktrees).toEqual([{ ...wt, ...own }, other]);

    // A refresh keeps the open worktree's row at its newest status, whether
    // its detailed list is due again (a quick first read) or not.
    fake.reply('worktrees', [wt, other]);
    fake.reply('repo_info', info);
    fake.reply('status', [change('c.txt')]);
    await refresh();
    await settle(20);
    expect(getState().worktrees).toEqual([{ ...wt, changes: 1 }, other]);
  });

  it.each([
    ['after the first wave is stored', true, [tag]],
    ['not at all when the first wave failed', false, []],
  ])('stores a second-wave reply that came early %s', async (_, firstOk, tags) => {
    const open = openRepository('/a');
    const held = await holdAll();
    held.get('tags')!.resolve([tag]);
    for (const cmd of SECOND_WAVE) if (cmd !== 'tags') held.get(cmd)!.resolve(null);
    await settle(20);
    expect(getState().tags).toEqual([]);
    for (const cmd of FIRST_WAVE) {
      const d = held.get(cmd)!;
      if (!firstOk && cmd === 'status') d.reject({ code: 'git', message: 'index.lock exists' });
      else d.resolve(cmd === 'op_state' ? null : []);
    }
    held.get('recent_repos')!.resolve([]);
    await open;
    expect(getState().tags).toEqual(tags);
    expect(toastTexts()).toEqual(firstOk ? [] : ["Couldn't refresh the repository. index.lock exists"]);
  });

  it('keeps the newest recent list when an older read answers last', async () => {
    fake.defer('recent_repos');
    window.history.replaceState(null, '', '/?repo=%2Fa');
    const boot = startPage();
    const older = await fake.next('recent_repos');
    const newer = await fake.next('recent_repos');
    newer.resolve([{ path: '/a', name: 'a', openedAt: 2 }]);
    older.resolve([]);
    await boot;
    expect(getState().recent).toEqual([{ path: '/a', name: 'a', openedAt: 2 }]);
  });
});

describe('start-up', () => {
  it.each([
    ['the query wins', 'main', '?repo=%2Fq', { 'corvalent-last-repo:main': '/l' }, '/q'],
    ['an empty query falls back to the labelled key', 'main', '?repo=', { 'corvalent-last-repo:main': '/l' }, '/l'],
    ['main falls back to the unlabelled key', 'main', '', { 'corvalent-last-repo': '/old' }, '/old'],
    ['the labelled key beats the unlabelled one', 'main', '', { 'corvalent-last-repo:main': '/l', 'corvalent-last-repo': '/old' }, '/l'],
    ['other windows have no unlabelled key', 'ws-1a2b', '', { 'corvalent-last-repo': '/old' }, null],
    ['other windows read their own key', 'ws-1a2b', '', { 'corvalent-last-repo:ws-1a2b': '/w', 'corvalent-last-repo:main': '/l' }, '/w'],
    ['nothing stored, nothing opened', 'main', '', {}, null],
  ])('%s', async (_, label, search, stored, want) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    fake.shell.label = label;
    window.history.replaceState(null, '', '/' + search);
    await startPage();
    expect(startRepository(search)).toBe(want);
    expect(getState().repo?.path ?? null).toBe(want);
    expect(getState().booted).toBe(true);
  });

  it('runs once, reads the lists in parallel and sends app_launched when allowed', async () => {
    fake
      .reply('analytics_settings', { enabled: true, available: true })
      .reply('recent_repos', [{ path: '/r', name: 'r', openedAt: 1 }])
      .reply('resolve_location', '/home/ada');
    localStorage.setItem('corvalent-tabs:main', JSON.stringify(['/x', 3, '/y']));
    await Promise.all([startPage(), startPage()]);
    expect(fake.callsOf('recent_repos')).toHaveLength(1);
    expect(getState().recent).toEqual([{ path: '/r', name: 'r', openedAt: 1 }]);
    expect(getState().repoTabs).toEqual(['/x', '/y']);
    expect(fake.callsOf('track')).toEqual([{ event: 'app_launched', properties: { scheme: 'light' } }]);
    expect(fake.callsOf('resolve_location')).toEqual([{ input: '~' }]);
  });

  it('a failed open at start-up leaves no last repository to retry', async () => {
    localStorage.setItem('corvalent-last-repo:main', '/gone');
    fake.fail('open_repo', { code: 'invalid', message: '/gone is not a folder.' });
    await startPage();
    expect(localStorage.getItem('corvalent-last-repo:main')).toBeNull();
    expect(toastTexts()).toEqual(["Couldn't open /gone. /gone is not a folder."]);
  });
});

describe('refresh', () => {
  it('lets only the newest of overlapping refreshes write', async () => {
    await openRepository('/a');
    fake.defer('status');
    const first = refresh();
    const second = refresh();
    const a = await fake.next('status');
    const b = await fake.next('status');
    b.resolve([change('new.txt')]);
    await second;
    a.resolve([change('old.txt')]);
    await first;
    expect(getState().status.map((c) => c.path)).toEqual(['new.txt']);
  });

  it("ends an action's refresh only once a newer refresh that overtook it has written", async () => {
    await openRepository('/a');
    fake.defer('status');
    let done = false;
    const action = runAndRefresh("Couldn't fetch.", async () => null).then(() => (done = true));
    const own = await fake.next('status');
    const newer = refresh();
    const last = await fake.next('status');
    own.resolve([change('old.txt')]);
    await settle(20);
    expect(done).toBe(false);
    last.resolve([change('new.txt')]);
    await Promise.all([action, newer]);
    expect(done).toBe(true);
    expect(getState().status.map((c) => c.path)).toEqual(['new.txt']);
  });

  it('reports a failed first wave only when no newer refresh started', async () => {
    await openRepository('/a');
    fake.defer('status');
    const first = refresh();
    const second = refresh();
    (await fake.next('status')).reject({ code: 'git', message: 'old failure' });
    await first;
    expect(toastTexts()).toEqual([]);
    (await fake.next('status')).reject({ code: 'git', message: 'index.lock exists' });
    await second;
    expect(toastTexts()).toEqual(["Couldn't refresh the repository. index.lock exists"]);
  });

  it('drops replies that arrive after switching repositories', async () => {
    await openRepository('/a');
    fake.defer('status');
    const late = refresh();
    const pending = await fake.next('status');
    fake.reply('status', [change('b.txt')]);
    await openRepository('/b');
    pending.resolve([change('a.txt')]);
    await late;
    expect(getState().repo?.path).toBe('/b');
    expect(getState().status.map((c) => c.path)).toEqual(['b.txt']);
  });

  it('collapses change notices into one refresh 120 ms after the last', async () => {
    await bootedOn('/a');
    fake.emit('repo-changed', '/a');
    await vi.advanceTimersByTimeAsync(50);
    fake.emit('repo-changed', '/other');
    fake.emit('repo-changed', '/a');
    await vi.advanceTimersByTimeAsync(50);
    fake.emit('repo-changed', '/a');
    await vi.advanceTimersByTimeAsync(119);
    expect(fake.callsOf('status')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('status')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('status')).toHaveLength(1);
  });

  it('reads only what a change of the work tree, the index or the refs can have changed', async () => {
    await bootedOn('/a');
    const reads = () => [...new Set(fake.commands().filter((c) => c !== 'status_counts'))].sort();
    const tree = (index: boolean) => fake.emit('work-tree-changed', { location: '/a', index });
    const refs = () => fake.emit('refs-changed', '/a');
    // Everything a refresh reads but the identity and the remotes (the record's head alone).
    const allButConfig = ['branches', 'lfs_info', 'log_page', 'op_state', 'repo_head', 'repo_tags', 'stashes', 'status', 'submodules', 'tags', 'worktrees'];
    const everything = [...allButConfig.filter((c) => c !== 'repo_head'), 'identity_check', 'repo_info'].sort();
    const cases: { name: string; emit: () => void; read: string[]; exact: boolean; branch?: string }[] = [
      { name: 'work tree', emit: () => tree(false), read: ['status'], exact: true },
      { name: 'index', emit: () => tree(true), read: ['op_state', 'status'], exact: true },
      { name: 'another repository', emit: () => fake.emit('work-tree-changed', { location: '/b', index: true }), read: [], exact: true },
      { name: 'refs', emit: refs, read: allButConfig, exact: true },
      { name: 'refs of another repository', emit: () => fake.emit('refs-changed', '/b'), read: [], exact: true },
      // HEAD on another branch: configuration included for that branch can differ.
      { name: 'refs with another branch', emit: refs, read: everything, exact: false, branch: 'topic' },
      {
        name: 'work tree, index and refs',
        emit: () => {
          tree(false);
          refs();
          tree(true);
        },
        read: allButConfig,
        exact: true,
      },
      // With a change of the repository in the same burst, everything is read.
      {
        name: 'work tree and repository',
        emit: () => {
          tree(false);
          fake.emit('repo-changed', '/a');
          tree(true);
        },
        read: ['branches', 'log_page', 'op_state', 'repo_info', 'stashes', 'status'],
        exact: false,
      },
      {
        name: 'refs and repository',
        emit: () => {
          refs();
          fake.emit('repo-changed', '/a');
        },
        read: ['identity_check', 'log_page', 'repo_info', 'status'],
        exact: false,
      },
    ];
    for (const c of cases) {
      fake.clearCalls();
      fake.reply('status', [change(`${c.name}.txt`)]);
      const branch = c.branch ?? getState().repo?.head.branch ?? null;
      fake.reply('repo_head', () => ({ ...repoInfo('/a').head, branch }));
      fake.reply('repo_info', () => ({ ...repoInfo('/a'), head: { ...repoInfo('/a').head, branch } }));
      c.emit();
      await vi.advanceTimersByTimeAsync(1000);
      const got = reads();
      if (c.read.length === 0) expect(got, c.name).toEqual([]);
      else for (const cmd of c.read) expect(got, c.name).toContain(cmd);
      if (c.exact) expect(got, c.name).toEqual(c.read);
      if (c.read.includes('repo_head')) expect(getState().repo?.remotes, c.name).toEqual(['origin']);
      if (c.read.includes('log_page')) expect(getState().repo?.head.branch, c.name).toBe(branch);
      if (c.read.includes('status')) {
        expect(getState().status.map((x) => x.path), c.name).toEqual([`${c.name}.txt`]);
        expect(fake.callsOf('status_counts'), c.name).toHaveLength(1);
      }
    }
  });

  it('lets a refresh still reading finish and show its list before the one for an outside change', async () => {
    await bootedOn('/a');
    fake.defer('status');
    const reading = refresh();
    const pending = await fake.next('status');
    // Changes reported while it reads: one refresh, after it.
    for (let i = 0; i < 3; i++) {
      fake.emit('repo-changed', '/a');
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(fake.callsOf('status')).toHaveLength(1);
    fake.reply('status', [change('after.txt')]);
    pending.resolve([change('before.txt')]);
    await reading;
    expect(getState().status.map((c) => c.path)).toEqual(['before.txt']);
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.callsOf('status')).toHaveLength(2);
    expect(getState().status.map((c) => c.path)).toEqual(['after.txt']);
  });

  it('reads the identity and the remotes after a change of the refs when the refresh reading them was cut off', async () => {
    await bootedOn('/a');
    // A remote added and the identity changed outside: the refresh for it reads a slow status.
    fake.reply('repo_info', { ...repoInfo('/a'), remotes: ['origin', 'up'] });
    const who = (name: string) => ({ current: { name, email: 'e@example.com', signingKey: null }, expected: null, source: null, mismatch: false });
    fake.reply('identity_check', who('Renamed'));
    fake.defer('status');
    fake.emit('repo-changed', '/a');
    await vi.advanceTimersByTimeAsync(200);
    const slow = await fake.next('status');
    // A fetch meanwhile: its refresh stops waiting for that one and overtakes it.
    fake.reply('status', []);
    fake.reply('repo_head', repoInfo('/a').head);
    fake.emit('refs-changed', '/a');
    await vi.advanceTimersByTimeAsync(CHANGE_WAIT_MAX_MS + 1000);
    slow.resolve([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(getState().repo?.remotes).toEqual(['origin', 'up']);
    expect(getState().identity?.name).toBe('Renamed');
  });

  it('reads once for a change reported before an open sent its reads, then its history again', async () => {
    await bootedOn('/a');
    fake.defer('log_page');
    const opening = openRepository('/b');
    const first = await fake.next('log_page');
    // The change comes while the open waits for its first rows: its reads come after it.
    fake.emit('repo-changed', '/b');
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.callsOf('status')).toHaveLength(0);
    fake.reply('log_page', { total: 1, offset: 0, maxLanes: 1, rows: [logRow(1)] });
    first.resolve({ total: 1, offset: 0, maxLanes: 1, rows: [logRow(0)] });
    await vi.advanceTimersByTimeAsync(0);
    await opening;
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('status')).toEqual([{ repo: '/b' }]);
    expect(fake.callsOf('log_page')).toHaveLength(2);
    expect([...historyCache().rows.values()].map((r) => r.summary)).toEqual(['Commit 1']);
    // A change once it has read gets its whole refresh.
    fake.emit('repo-changed', '/b');
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('status')).toHaveLength(2);
  });

  it('opens the repository an open-repo event names, only when addressed here', async () => {
    await startPage();
    fake.emit('open-repo', '/elsewhere', 'ws-9');
    fake.emit('open-repo', '/here', 'main');
    await settle(40);
    expect(fake.callsOf('open_repo')).toEqual([{ path: '/here' }]);
  });

  it('throttles the detailed worktree listing and keeps detail by path', async () => {
    vi.useFakeTimers();
    const wt = (path: string, changes: number): Worktree => ({
      path,
      branch: 'main',
      oid: null,
      isMain: path === '/a',
      current: path === '/a',
      detached: false,
      locked: false,
      prunable: false,
      changes,
      ahead: changes,
      behind: 0,
      upstream: changes ? 'origin/main' : null,
      merged: false,
      gone: false,
      lastCommitTime: null,
      lastSummary: null,
      op: null,
    });
    fake.reply('worktrees', (a) =>
      a.detail
        ? new Promise((r) => setTimeout(() => r([wt('/a', 3), wt('/a-wt', 5)]), 500))
        : [wt('/a', 0), wt('/a-wt', 0), wt('/a-new', 0)],
    );
    // The open worktree's row is filled from the page's own status and head.
    const info = repoInfo('/a');
    fake.reply('open_repo', { ...info, head: { ...info.head, upstream: 'origin/main', ahead: 3 } });
    fake.reply('repo_info', { ...info, head: { ...info.head, upstream: 'origin/main', ahead: 3 } });
    fake.reply('status', [change('x'), change('y'), change('z')]);
    const open = openRepository('/a');
    await vi.advanceTimersByTimeAsync(500);
    await open;
    expect(getState().worktrees.map((w) => w.changes)).toEqual([3, 5]);
    const detailCalls = () => fake.callsOf('worktrees').filter((a) => a.detail).length;
    expect(detailCalls()).toBe(1);

    await vi.advanceTimersByTimeAsync(4000);
    await refresh();
    expect(detailCalls()).toBe(1);
    expect(getState().worktrees.map((w) => [w.path, w.changes, w.upstream])).toEqual([
      ['/a', 3, 'origin/main'],
      ['/a-wt', 5, 'origin/main'],
      ['/a-new', 0, null],
    ]);

    await vi.advanceTimersByTimeAsync(1000);
    await refresh();
    expect(detailCalls()).toBe(2);
  });

  it.each([
    ['ssh://dev-box/~/src/app', 1],
    ['/src/app', 0],
  ])('refreshing %s asks for connected hosts %i times', async (path, times) => {
    fake.reply('remote_hosts', [{ host: 'dev-box', os: 'linux', arch: 'x86_64', agentVersion: '1', git: null }]);
    await openRepository(path);
    await settle();
    expect(fake.callsOf('remote_hosts')).toHaveLength(times);
    expect(getState().connectedHosts).toEqual(times ? ['dev-box'] : []);
  });

  it('runAndRefresh: a failure shows the prefix, still refreshes and clears busy', async () => {
    await openRepository('/a');
    fake.clearCalls();
    const ok = await runAndRefresh("Couldn't fetch.", () => Promise.reject({ code: 'auth', message: 'Permission denied.' }), 'fetch');
    await settle();
    expect(ok).toBe(false);
    expect(toastTexts()).toEqual(["Couldn't fetch. Permission denied."]);
    expect(fake.callsOf('status')).toHaveLength(1);
    expect(busyFlag(getState(), 'fetch')).toBe(false);
  });

  it('runAndRefresh does nothing without a repository', async () => {
    const step = vi.fn();
    expect(await runAndRefresh('x', step)).toBe(false);
    expect(step).not.toHaveBeenCalled();
  });
});

describe('undo notices', () => {
  const newest: UndoEntry = { id: 'u2', label: 'Drop stash', time: 1000 };
  it.each<[string, UndoSource | undefined, UndoEntry[], UndoEntry | undefined]>([
    ['the reply carries the entry', { entry: { id: 'd1', label: 'Delete tag v1', time: 5 } }, [newest], { id: 'd1', label: 'Delete tag v1', time: 5 }],
    ['the reply says none was recorded', { entry: null }, [newest], undefined],
    ['the newest entry has the label and is not older', { label: 'Drop stash', since: 1000 }, [newest], newest],
    ['one of several labels', { label: ['Commit', 'Drop stash'], since: 999 }, [newest], newest],
    ['the newest entry was made by something else', { label: 'Commit', since: 1000 }, [newest], undefined],
    ['the newest entry is older than the action', { label: 'Drop stash', since: 1001 }, [newest], undefined],
    ['the list is empty', { label: 'Drop stash', since: 0 }, [], undefined],
    ['no source given', undefined, [newest], undefined],
  ])('%s', async (_, source, list, want) => {
    await openRepository('/a');
    fake.reply('undo_list', list);
    await noticeWithUndo('Dropped the stash.', source);
    const t = getState().toasts.at(-1)!;
    expect(t.text).toBe('Dropped the stash.');
    expect(t.undo).toEqual(want);
  });

  it('a failed undo list gives a notice without Undo', async () => {
    await openRepository('/a');
    fake.fail('undo_list', 'gone');
    await noticeWithUndo('Committed.', { label: 'Commit', since: 0 });
    expect(getState().toasts.at(-1)?.text).toBe('Committed.');
    expect(getState().toasts.at(-1)?.undo).toBeUndefined();
  });
});

describe('usage events', () => {
  it.each<[string, string, Record<string, unknown>, boolean, boolean]>([
    ['app_launched with a scheme', 'app_launched', { scheme: 'vand' }, true, true],
    ['app_launched with an unknown scheme', 'app_launched', { scheme: 'pink' }, true, false],
    ['app_launched without its property', 'app_launched', {}, true, false],
    ['an extra property', 'workspace_added', { name: 'Work' }, true, false],
    ['no properties', 'update_installed', {}, true, true],
    ['worktree_added from a pull request', 'worktree_added', { source: 'pr' }, true, true],
    ['a number where a choice is due', 'worktree_added', { source: 1 }, true, false],
    ['an unknown event', 'repo_opened', {}, true, false],
    ['an inherited name', 'constructor', {}, true, false],
    ['analytics switched off', 'app_launched', { scheme: 'dark' }, false, false],
  ])('%s', async (_, name, props, enabled, sent) => {
    set({ analytics: { enabled, available: true } });
    trackEvent(name, props);
    await settle();
    expect(fake.callsOf('track')).toEqual(sent ? [{ event: name, properties: props }] : []);
  });

  it('sends nothing before the settings are read', () => {
    trackEvent('analytics_enabled');
    expect(fake.callsOf('track')).toEqual([]);
  });
});

describe('worktree set-up progress', () => {
  const ev = (step: string, status: 'running' | 'ok' | 'failed', done = false) => ({
    worktree: '/src/app.worktrees/feature',
    step,
    status,
    output: null,
    done,
  });

  it('names the failed step when the set-up ends, then refreshes', async () => {
    await openRepository('/src/app');
    fake.clearCalls();
    applySetupProgress(ev('npm install', 'running'));
    applySetupProgress(ev('npm install', 'failed'));
    expect(getState().setup['/src/app.worktrees/feature'].steps).toEqual([
      { step: 'npm install', status: 'failed', output: null },
    ]);
    applySetupProgress(ev('Done', 'ok', true));
    await settle();
    expect(toastTexts()).toEqual([
      'Setting up feature failed at “npm install”. Run it in Terminal to see why.',
    ]);
    expect(fake.callsOf('status')).toHaveLength(1);
  });

  it('a set-up whose steps all succeeded shows no toast', async () => {
    await openRepository('/src/app');
    applySetupProgress(ev('Copy .env', 'ok'));
    applySetupProgress(ev('Done', 'ok', true));
    expect(toastTexts()).toEqual([]);
    expect(getState().setup['/src/app.worktrees/feature'].done).toBe(true);
  });
});

describe('repository summary', () => {
  it('stores the reply of repo_info on refresh', async () => {
    await openRepository('/a');
    fake.reply('repo_info', { ...repoInfo('/a'), head: { ...repoInfo('/a').head, branch: 'dev' } });
    await refresh();
    expect(getState().repo?.head.branch).toBe('dev');
  });
});

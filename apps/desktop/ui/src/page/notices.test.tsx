// Notices that belong to their repository and their fault: an unreachable
// host is one standing notice, a change the connection cut off is settled
// once the host answers, Undo and busy flags stay with their repository.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ToastStack } from '../ui/ToastStack';
import { showError, showToast } from '../ui/toasts';
import { noticeWithUndo, undoEntry } from './undo';
import { openRepository } from './repository';
import { refresh } from './refresh';
import { startPage } from './boot';
import { NOT_CONNECTED, RETRY_MS } from './reach';
import { unsettled as unsettledOutcomes } from '../contract/backend.json';
import { busyFlag, getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { runCommit } from '../changes/actions';
import { fetchRemote, pullBranch } from '../toolbar/remote';
import { mergeInto } from '../ops/operations';
import { removeBranch } from '../refs/actions';
import { FakeBackend, repoInfo, scriptRepositories, settle } from '../test/fakeBackend';
import type { Branch, RepoInfo } from '../types';
import { freshWindow } from '../windowState';

let fake: FakeBackend;

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install(), (p) => p, 3);
});

afterEach(() => {
  freshWindow();
  vi.useRealTimers();
});

const texts = () => getState().toasts.map((t) => t.text);
const refused = { code: 'remote', message: "Couldn't connect to dev: ssh: connect to host dev port 22: Connection refused" };
const REPO = 'ssh://dev/~/app';
const OLD = 'a'.repeat(40);
const NEW = 'b'.repeat(40);

const withHead = (path: string, oid: string): RepoInfo => {
  const info = repoInfo(path);
  return { ...info, head: { ...info.head, oid } };
};
const branch = (oid: string): Branch => ({ name: 'main', kind: 'local', oid, upstream: null, ahead: 0, behind: 0, current: true });

/** The host's reads refuse until `answer` is called; then HEAD is at `head`. */
function hostGoesDown(): { answer: (head: string, message?: string) => void } {
  for (const cmd of ['repo_info', 'status', 'branches', 'stashes', 'op_state', 'log_page']) fake.fail(cmd, refused);
  return {
    answer(head, message = 'Fix it') {
      scriptRepositories(fake, (p) => p, 3);
      fake.reply('repo_info', (a) => withHead(String(a.repo), head));
      fake.reply('branches', [branch(head)]);
      fake.reply('commit_detail', { oid: head, message: `${message}\n\nBody.` });
    },
  };
}

describe('a change the connection cut off', () => {
  // The backend's own text for the change, as the contract file carries it.
  const cut = (noun: string) => ({
    code: 'remote',
    message: unsettledOutcomes.find((o) => o.change === noun)!.message,
  });

  async function openRemote(): Promise<void> {
    fake.reply('repo_info', (a) => withHead(String(a.repo), OLD)).reply('branches', [branch(OLD)]);
    fake.reply('open_repo', (a) => withHead(String(a.path), OLD));
    await openRepository(REPO);
  }

  it.each([
    { name: 'made', head: NEW, message: 'Fix it', notice: 'The commit was made: bbbbbbb Fix it.', draft: '' },
    { name: 'not made', head: OLD, message: 'Fix it', notice: "The commit wasn't made.", draft: 'Fix it' },
    // HEAD moved by another commit than the one sent: this one was not made.
    { name: 'moved by another', head: NEW, message: 'Other work', notice: "The commit wasn't made.", draft: 'Fix it' },
  ])('a commit: $name', async ({ head, message, notice, draft }) => {
    await openRemote();
    vi.useFakeTimers();
    set({ draft: 'Fix it' });
    fake.fail('commit', cut('commit'));
    const host = hostGoesDown();
    const run = runCommit('Fix it', false, false);
    await vi.advanceTimersByTimeAsync(0);
    // The refreshes of a host that is down add nothing to its one notice.
    for (let i = 0; i < 4; i++) await refresh();
    expect(texts()).toEqual([`Couldn't commit. ${cut('commit').message}`, NOT_CONNECTED]);
    // No second commit while the first one's fate is unknown.
    expect(busyFlag(getState(), 'commit')).toBe(true);
    expect(getState().draft).toBe('Fix it');

    await vi.advanceTimersByTimeAsync(RETRY_MS);
    host.answer(head, message);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    await run;
    await vi.advanceTimersByTimeAsync(0);
    expect(texts()).toEqual([`Couldn't commit. ${cut('commit').message}`, notice]);
    expect(getState().draft).toBe(draft);
    expect(busyFlag(getState(), 'commit')).toBe(false);
    expect(fake.callsOf('commit')).toHaveLength(1);
  });

  it.each([
    { name: 'a pull that was done', start: () => pullBranch(), noun: 'pull', moved: true, notice: 'The pull was done.' },
    { name: 'a merge that was not done', start: () => mergeInto('topic'), noun: 'merge', moved: false, notice: "The merge wasn't done." },
  ])('$name', async ({ start, noun, moved, notice }) => {
    await openRemote();
    vi.useFakeTimers();
    fake.fail(noun, cut(noun));
    const host = hostGoesDown();
    const run = start();
    await vi.advanceTimersByTimeAsync(0);
    expect(texts()).toContain(NOT_CONNECTED);
    host.answer(moved ? NEW : OLD);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    await run;
    expect(texts()).toContain(notice);
    expect(texts()).not.toContain(NOT_CONNECTED);
  });

  it('while a host is down its refreshes and history reads leave one notice, gone once it answers', async () => {
    await openRemote();
    vi.useFakeTimers();
    const host = hostGoesDown();
    for (let i = 0; i < 4; i++) await refresh();
    expect(texts()).toEqual([NOT_CONNECTED]);
    await vi.advanceTimersByTimeAsync(RETRY_MS * 3);
    expect(texts()).toEqual([NOT_CONNECTED]);
    host.answer(OLD);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    await settle(30);
    expect(texts()).toEqual([]);
    // The repository is read afresh once the host answers.
    expect(getState().branches).toEqual([branch(OLD)]);
  });
});

describe('notices and busy flags of a repository', () => {
  it("a notice's Undo runs against its own repository after another is shown", async () => {
    const user = userEvent.setup();
    render(<ToastStack onUndo={undoEntry} />);
    await openRepository('/a');
    fake.reply('delete_branch', { id: 'u7', label: 'Delete branch', time: 10 });
    await act(() => removeBranch('topic'));
    await act(() => openRepository('/b'));
    await user.click(screen.getByRole('button', { name: 'Undo' }));
    await act(() => settle(20));
    expect(fake.callsOf('undo')).toEqual([{ repo: '/a', id: 'u7' }]);
    expect(texts().some((t) => t.startsWith("Couldn't"))).toBe(false);
  });

  it("one repository's slow fetch leaves another's Fetch free, and shows again with its own", async () => {
    await openRepository('/a');
    fake.defer('fetch');
    const run = fetchRemote();
    const call = await fake.next('fetch');
    expect(busyFlag(getState(), 'fetch')).toBe(true);
    await openRepository('/b');
    expect(busyFlag(getState(), 'fetch')).toBeFalsy();
    await openRepository('/a');
    expect(busyFlag(getState(), 'fetch')).toBe(true);
    await openRepository('/b');
    call.resolve(null);
    await run;
    expect(busyFlag(getState(), 'fetch')).toBeFalsy();
    await openRepository('/a');
    expect(busyFlag(getState(), 'fetch')).toBe(false);
  });

  it('an Undo notice made in a repository keeps that repository', async () => {
    await openRepository('/a');
    await noticeWithUndo('Deleted topic.', { entry: { id: 'u1', label: 'Delete branch', time: 1 } });
    expect(getState().toasts.map((t) => [t.text, t.repo])).toEqual([['Deleted topic.', '/a']]);
  });
});

describe('one notice for one fault', () => {
  const noGit = "Couldn't run git: No such file or directory. Install Git (https://git-scm.com) and try again.";

  it.each([
    { name: 'the same failure twice', show: () => [showError("Couldn't read the history.", 'boom'), showError("Couldn't read the history.", 'boom')], want: ["Couldn't read the history. boom"] },
    { name: 'the launch notice, then an open that fails the same way', show: () => [showToast('error', `1 folder wasn't opened: ${noGit}`), showError("Couldn't open /a.", noGit)], want: [`1 folder wasn't opened: ${noGit}`] },
    { name: 'an open that failed, then the launch notice quoting it', show: () => [showError("Couldn't open /a.", noGit), showToast('error', `1 folder wasn't opened: ${noGit}`)], want: [`1 folder wasn't opened: ${noGit}`] },
    { name: 'the refresh and the history read failing alike', show: () => [showError("Couldn't refresh the repository.", noGit, { read: true }), showError("Couldn't read the history.", noGit, { read: true })], want: [`Couldn't refresh the repository. ${noGit}`] },
    { name: 'two actions failing alike', show: () => [showError("Couldn't push.", 'denied'), showError("Couldn't fetch.", 'denied')], want: ["Couldn't push. denied", "Couldn't fetch. denied"] },
  ])('$name', ({ show, want }) => {
    show();
    expect(texts()).toEqual(want);
  });

  it('a launch whose folder fails to open shows one notice', async () => {
    localStorage.setItem('corvalent-last-repo:main', '/a');
    fake.fail('open_repo', { code: 'gitMissing', message: noGit });
    await startPage();
    fake.emit('launch-notice', `1 folder wasn't opened: ${noGit}`);
    await settle();
    expect(texts()).toEqual([`1 folder wasn't opened: ${noGit}`]);
  });
});

describe('a folder deleted while shown', () => {
  it('empties the sidebar with the views', async () => {
    fake.reply('branches', [branch(OLD)]).reply('stashes', [{ index: 0, oid: NEW, message: 'wip', time: 0 }]);
    fake.reply('tags', [{ name: 'v1', oid: OLD, annotated: false, message: null, tagger: null, time: null }]);
    await openRepository('/a');
    await settle(20);
    expect(getState().branches).toHaveLength(1);
    const gone = { code: 'folderGone', message: "The folder /a doesn't exist any more." };
    for (const cmd of ['repo_info', 'status', 'branches', 'stashes', 'op_state']) fake.fail(cmd, gone);
    await refresh();
    const s = getState();
    expect(s.gone).toBe('/a');
    expect([s.branches, s.stashes, s.tags, s.worktrees, s.submodules]).toEqual([[], [], [], [], []]);
    expect(texts()).toEqual([]);
  });
});

describe('a host that is down while none of its repositories is shown', () => {
  it('takes its notice away, and tells it again when one is shown and refused', async () => {
    fake.reply('open_repo', (a) => repoInfo(String(a.path)));
    await openRepository(REPO);
    vi.useFakeTimers();
    hostGoesDown();
    await refresh();
    expect(texts()).toEqual([NOT_CONNECTED]);
    fake.reply('repo_info', (a) => repoInfo(String(a.repo))).reply('status', []).reply('branches', []);
    fake.reply('stashes', []).reply('op_state', null).reply('log_page', { total: 0, offset: 0, maxLanes: 1, rows: [] });
    await openRepository('/local');
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(texts()).toEqual([]);
    hostGoesDown();
    await openRepository(REPO);
    expect(texts()).toEqual([NOT_CONNECTED]);
  });
});

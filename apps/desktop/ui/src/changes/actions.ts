// Staging and committing from the Changes view (also the menu and the palette).
import { api, errorCode } from '../api';
import { keysArrived } from '../bridge/bridge';
import { actionTime, noticeWithUndo } from '../page/undo';
import { runAndRefresh } from '../page/runAndRefresh';
import { askConfirm } from '../ui/confirm';
import { openSheet } from '../page/overlays';
import { refresh } from '../page/refresh';
import { busyFlag, getState, set, setBusy } from '../store';
import { repoScope, type RepoScope } from '../scope';
import { markNow, settleUnknown, unsettled, type Mark } from '../page/reach';
import { showError, showToast } from '../ui/toasts';
import type { Change, IdentityCheck, PathName } from '../types';
import { commitBlocker, identityText, stagedPathCount } from './model';
import { pinIdentityHere } from './identity';
import { dropCommitted } from './drafts';

/** A file as the commands take it: its text, or the row with its bytes. */
type FileName = string | PathName;
const shown = (p: FileName) => (typeof p === 'string' ? p : p.path);
const what = (paths: FileName[]) => (paths.length === 1 ? shown(paths[0]) : `${paths.length} files`);

export const stagePaths = (paths: FileName[]): Promise<boolean> =>
  runAndRefresh(`Couldn't stage ${what(paths)}.`, (repo) => api.stageFiles(repo, paths));

export const unstagePaths = (paths: FileName[]): Promise<boolean> =>
  runAndRefresh(`Couldn't unstage ${what(paths)}.`, (repo) => api.unstageFiles(repo, paths));

/** Stages one hunk; `expect` is its header as shown, so a hunk that moved is refused. */
export const stageHunkAt = (path: FileName, hunk: number, expect: string): Promise<boolean> =>
  runAndRefresh(`Couldn't stage that hunk of ${shown(path)}.`, (repo) => api.stageHunk(repo, path, hunk, expect));

export const unstageHunkAt = (path: FileName, hunk: number, expect: string): Promise<boolean> =>
  runAndRefresh(`Couldn't unstage that hunk of ${shown(path)}.`, (repo) => api.unstageHunk(repo, path, hunk, expect));

export function toggleStaged(change: Change): Promise<boolean> {
  if (change.kind === 'conflicted') return Promise.resolve(false);
  return change.side === 'unstaged' ? stagePaths([change]) : unstagePaths([change]);
}

export function currentBlocker(): string | null {
  const s = getState();
  return commitBlocker({
    committing: !!busyFlag(s, 'commit'),
    amend: s.amend,
    draft: s.draft,
    staged: stagedPathCount(s.status),
    op: s.op,
  });
}

/**
 * Commits the box's whole text: the button, Ctrl+Enter, the menu item and the
 * palette. The web view may hand the page a click, a menu choice or a
 * shortcut before key presses made ahead of it, so the box is read once the
 * keys the window took before now have reached the page.
 */
export async function submitCommit(): Promise<void> {
  await keysArrived();
  commitDraft();
}

/** The Commit button: as `submitCommit`; the message box keeps the focus. */
export function clickCommit(): void {
  void submitCommit();
}

function commitDraft(): void {
  const s = getState();
  if (!s.repo) return;
  const blocker = currentBlocker();
  if (blocker !== null) {
    if (!busyFlag(s, 'commit')) showToast('info', blocker);
    return;
  }
  void runCommit(s.draft, s.amend, false);
}

export async function runCommit(message: string, amend: boolean, force: boolean): Promise<void> {
  const scope = repoScope();
  const repo = scope.path;
  if (!repo) return;
  setBusy('commit', true, repo);
  const since = actionTime();
  const before = markNow();
  let oid: string;
  try {
    oid = await api.commit(repo, message, amend, force);
  } catch (e) {
    if (unsettled(e) !== null) {
      await settleCommit(scope, e, message, amend, before);
      return;
    }
    setBusy('commit', false, repo);
    if (!scope.current()) return;
    if (errorCode(e) === 'identityMismatch') {
      void askIdentity(message, amend);
      return;
    }
    showError(amend ? "Couldn't amend the commit." : "Couldn't commit.", e);
    void refresh();
    return;
  }
  setBusy('commit', false, repo);
  // The draft cleared is the one that was committed, not another repository's.
  if (!scope.set({ draft: '', amend: false })) {
    dropCommitted(repo, message);
    return;
  }
  await refresh();
  const first = message.trim().split('\n')[0];
  const short = String(oid).slice(0, 7);
  if (!scope.current()) return;
  const label = amend ? 'Amend commit' : 'Commit';
  await noticeWithUndo(`${amend ? 'Amended' : 'Committed'} ${short}: ${first}`, { label, since }, `${label} ${short} “${first}”`);
}

/**
 * A commit whose reply the connection cut off: the box keeps its message and
 * nothing is committed again until the host answers and the branch, compared
 * with what it was before, tells whether the commit was made.
 */
async function settleCommit(scope: RepoScope, e: unknown, message: string, amend: boolean, before: Mark): Promise<void> {
  const repo = scope.path!;
  if (scope.current()) showError(amend ? "Couldn't amend the commit." : "Couldn't commit.", e);
  const settled = await settleUnknown(repo, 'commit', before, message);
  setBusy('commit', false, repo);
  if (!settled) return;
  if (settled.made && !scope.set({ draft: '', amend: false })) dropCommitted(repo, message);
  if (getState().repo?.path === repo) showToast('info', settled.text);
  if (scope.current()) void refresh();
}

export async function askIdentity(message: string, amend: boolean): Promise<void> {
  const scope = repoScope();
  const s = getState();
  if (!s.repo) return;
  let check: IdentityCheck | null;
  try {
    check = await api.identityCheck(s.repo.path);
  } catch {
    check = getState().identityCheck;
  }
  if (!scope.current()) return;
  const expected = check?.expected;
  const current = check?.current;
  if (!check || !expected || !current) {
    showToast('error', 'This repo expects another identity. Check it in Repository settings, then commit.');
    return;
  }
  const who =
    check.source === 'repo'
      ? 'This repo'
      : `This repo is in the ${getState().workspace?.name ?? 'current'} workspace, which`;
  askConfirm({
    title: 'Commit with the expected identity?',
    body: `${who} expects ${identityText(expected)}. You're committing as ${identityText(current)}.`,
    answers: [
      { label: 'Commit anyway', run: () => void runCommit(message, amend, true) },
      {
        label: `Use ${expected.label}`,
        primary: true,
        run: () => {
          void pinIdentityHere(expected.id, true).then((ok) => {
            if (ok) void runCommit(message, amend, false);
          });
        },
      },
    ],
  });
}

export function openRepoSettings(): void {
  openSheet('repoSettings');
}

export async function setAmend(on: boolean): Promise<void> {
  set({ amend: on });
  const s = getState();
  if (!on || s.draft.trim() !== '' || !s.repo?.head.oid) return;
  const scope = repoScope();
  try {
    // The commit an amend replaces is git's HEAD now, not the one the last
    // refresh read: right after an undo that refresh may not have landed.
    const detail = await api.commitDetail(s.repo.path, 'HEAD');
    scope.set((now) => (now.amend && now.draft.trim() === '' ? { draft: String(detail?.message ?? '').trim() } : {}));
  } catch (e) {
    if (scope.current()) showError("Couldn't read the last commit's message.", e);
  }
}

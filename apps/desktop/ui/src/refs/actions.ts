// Actions on branches, tags, stashes, submodules and LFS files of the open
// repository, and the context menus of branch and tag rows.
import { api, errorCode, errorMessage } from '../api';
import { actionTime, noticeWithUndo } from '../page/undo';
import { runAndRefresh } from '../page/runAndRefresh';
import { askConfirm } from '../ui/confirm';
import { openNewWorktreeSheet, openRebaseSheet } from '../page/overlays';
import { refresh } from '../page/refresh';
import { plural } from '../format';
import { jumpToRevision } from '../history/selection';
import { currentBranchLabel, mergeInto, rebaseCurrentOnto } from '../ops/operations';
import { getState, type MenuItem } from '../store';
import { repoScope } from '../scope';
import type { Branch, StashEntry, Tag } from '../types';
import { showError, showToast } from '../ui/toasts';

/** A remote branch's name without its remote: origin/feat/x → feat/x. */
export function localNameOf(remoteBranch: string): string {
  return remoteBranch.split('/').slice(1).join('/');
}

/** Number of distinct changed paths. */
export function changedCount(status: readonly { path: string }[]): number {
  return new Set(status.map((c) => c.path)).size;
}

/**
 * Creates a branch or a tag in the open repository; the failure's message is
 * returned for the sheet instead of a toast. Once made, the page refreshes
 * and `done` is shown.
 */
async function createRef(make: (repo: string) => Promise<unknown>, done: string): Promise<string | null> {
  const scope = repoScope();
  const repo = scope.path;
  if (!repo) return 'No repository is open.';
  try {
    await make(repo);
  } catch (e) {
    return errorMessage(e);
  }
  if (!scope.current()) return null;
  await refresh();
  if (scope.current()) showToast('info', done);
  return null;
}

/** Creates a branch; the failure's message is returned for the sheet. */
export function addBranch(name: string, switchTo: boolean, start: string | null = null): Promise<string | null> {
  return createRef(
    (repo) => api.createBranch(repo, name, start, switchTo),
    switchTo ? `Created ${name} and switched to it.` : `Created ${name}.`,
  );
}

export async function switchToBranch(name: string): Promise<void> {
  const ok = await runAndRefresh(`Couldn't switch to ${name}.`, (repo) => api.switchBranch(repo, name));
  if (ok) showToast('info', `Switched to ${name}.`);
}

/** Switches to the local branch of that name when it exists, else creates it tracking the remote one. */
export async function checkOutRemoteBranch(name: string): Promise<void> {
  const local = localNameOf(name);
  if (getState().branches.some((b) => b.kind === 'local' && b.name === local)) return switchToBranch(local);
  const ok = await runAndRefresh(`Couldn't check out ${name}.`, (repo) => api.checkoutRemote(repo, name, null));
  if (ok) showToast('info', `Created ${local} tracking ${name} and switched to it.`);
}

/**
 * Deletes a local branch; the reply is its undo entry, carried by the notice.
 * A branch with unmerged commits asks first, then deletes anyway.
 */
export async function removeBranch(name: string, force = false): Promise<void> {
  const scope = repoScope();
  const repo = scope.path;
  if (!repo) return;
  let entry;
  try {
    entry = await api.deleteBranch(repo, name, force || null);
  } catch (e) {
    if (!force && errorCode(e) === 'notMerged') {
      askConfirm({
        title: `Delete ${name} anyway?`,
        body: `${name} has commits that no other branch has. Deleting it leaves them out of every branch; Undo brings it back.`,
        answers: [
          { label: 'Keep it', run: () => {} },
          { label: 'Delete anyway', primary: true, danger: true, run: () => void removeBranch(name, true) },
        ],
      });
      return;
    }
    showError(`Couldn't delete ${name}.`, e);
    void refresh();
    return;
  }
  if (!scope.current()) return;
  await refresh();
  // Its Undo belongs to this repository: no notice once another is shown.
  if (scope.current()) await noticeWithUndo(`Deleted branch ${name}.`, { entry: entry ?? null });
}

/** Creates a tag; the failure's message is returned for the sheet. */
export function addTag(name: string, target: string, message: string | null): Promise<string | null> {
  return createRef((repo) => api.createTag(repo, name, target, message), `Tagged ${target.slice(0, 7)} as ${name}.`);
}

/** Deletes a tag; the reply is its undo entry, carried by the toast. No refresh after a failure. */
export async function removeTag(name: string): Promise<void> {
  const scope = repoScope();
  const repo = scope.path;
  if (!repo) return;
  let entry;
  try {
    entry = await api.deleteTag(repo, name);
  } catch (e) {
    if (scope.current()) showError(`Couldn't delete tag ${name}.`, e);
    return;
  }
  if (!scope.current()) return;
  await refresh();
  // The undo entry belongs to this repository only.
  if (scope.current()) await noticeWithUndo(`Deleted tag ${name}.`, { entry: entry ?? null });
}

export async function publishTag(name: string): Promise<void> {
  const ok = await runAndRefresh(`Couldn't push tag ${name}.`, (repo) => api.pushTag(repo, name), 'push');
  if (ok) showToast('info', `Pushed tag ${name}.`);
}

/** Why Stash can't act; the backend refuses with the same words. */
export const NOTHING_TO_STASH = 'There are no local changes to stash.';

/**
 * The changed paths a stash takes: git's stash takes untracked files too (the
 * status lists no ignored ones) but leaves submodules out.
 */
function stashable(submodules: readonly { path: string }[]): (c: { path: string }) => boolean {
  const subs = new Set(submodules.map((m) => m.path));
  return (c) => !subs.has(c.path);
}

/** Whether a stash would take anything; cheap enough for a selector on a large status. */
export function hasStashable(status: readonly { path: string }[], submodules: readonly { path: string }[]): boolean {
  if (submodules.length === 0) return status.length > 0;
  return status.some(stashable(submodules));
}

export async function stashAllChanges(): Promise<void> {
  // The count is taken before the stash empties the working tree.
  const { status, submodules } = getState();
  // The menu or a key may still reach here on a clean tree: say why, ask nothing.
  if (!hasStashable(status, submodules)) {
    showToast('info', NOTHING_TO_STASH);
    return;
  }
  const n = changedCount(status.filter(stashable(submodules)));
  const ok = await runAndRefresh("Couldn't stash.", (repo) => api.stashPush(repo, null), 'stash');
  if (ok) showToast('info', `Stashed ${plural(n, 'changed file')}. The working tree is clean.`);
}

/** The stash a row stands for: its index and its commit, which the backend checks against each other. */
export type StashRef = Pick<StashEntry, 'index' | 'oid'>;

export async function applyStashAt(stash: StashRef & { message?: string }, pop: boolean): Promise<void> {
  const since = actionTime();
  const ok = await runAndRefresh(`Couldn't ${pop ? 'pop' : 'apply'} the stash.`, (repo) =>
    api.stashApply(repo, stash.index, stash.oid, pop),
  );
  if (!ok) return;
  // A pop removes the stash and records an entry that stores it back.
  if (pop) {
    const undone = stash.message === undefined ? undefined : `Pop stash “${stash.message}”`;
    await noticeWithUndo('Popped the stash into your working tree.', { label: 'Pop stash', since }, undone);
  } else showToast('info', 'Applied the stash. It is still saved.');
}

export async function dropStashAt(stash: StashRef, message: string): Promise<void> {
  const since = actionTime();
  const ok = await runAndRefresh("Couldn't drop the stash.", (repo) => api.stashDrop(repo, stash.index, stash.oid));
  if (ok) await noticeWithUndo(`Dropped stash “${message}”.`, { label: 'Drop stash', since }, `Drop stash “${message}”`);
}

export async function updateSubmodulePaths(paths: string[] | null): Promise<void> {
  const ok = await runAndRefresh(
    "Couldn't update the submodules.",
    (repo) => api.submoduleUpdate(repo, paths),
    'submodules',
  );
  if (ok) showToast('info', paths?.length === 1 ? `Updated ${paths[0]}.` : 'Updated the submodules.');
}

export async function pullLfsFiles(): Promise<void> {
  const ok = await runAndRefresh("Couldn't pull the LFS files.", (repo) => api.lfsPull(repo), 'lfs');
  if (ok) showToast('info', 'Pulled the LFS files.');
}

// ---- Menus --------------------------------------------------------------------

export function branchMenuItems(branch: Pick<Branch, 'name' | 'kind' | 'current'>): MenuItem[] {
  const c = currentBranchLabel();
  const { name } = branch;
  const current = branch.kind === 'local' && branch.current;
  const items: MenuItem[] = [];
  if (branch.kind === 'remote') items.push({ label: `Check out ${name}`, run: () => void checkOutRemoteBranch(name) });
  else if (!current) items.push({ label: `Switch to ${name}`, run: () => void switchToBranch(name) });
  if (!current) {
    items.push(
      { label: `Merge ${name} into ${c}`, run: () => void mergeInto(name) },
      { label: `Rebase ${c} onto ${name}`, run: () => void rebaseCurrentOnto(name) },
      { label: `Interactive rebase onto ${name}…`, run: () => openRebaseSheet(name) },
    );
  }
  items.push(
    { kind: 'sep' },
    {
      label: 'New worktree for this branch…',
      disabled: current || undefined,
      run: () => openNewWorktreeSheet({ source: 'branch', branch: name }),
    },
    { label: 'Show in History', run: () => void jumpToRevision(name) },
  );
  if (branch.kind === 'local') {
    items.push(
      { kind: 'sep' },
      { label: `Delete ${name}`, danger: true, disabled: current || undefined, run: () => void removeBranch(name) },
    );
  }
  return items;
}

export function tagMenuItems(tag: Pick<Tag, 'name'>): MenuItem[] {
  const c = currentBranchLabel();
  const { name } = tag;
  return [
    { label: 'Show in History', run: () => void jumpToRevision(name) },
    { label: `Merge ${name} into ${c}`, run: () => void mergeInto(name) },
    { label: `Push ${name}`, run: () => void publishTag(name) },
    { kind: 'sep' },
    { label: `Delete ${name}`, danger: true, run: () => void removeTag(name) },
  ];
}

// Worktree rules every view shares: the column a worktree belongs to, its
// display name, the clean-up candidates, its context menu, removal with a
// confirmation, and the per-window cache of measured folder sizes.
import { useEffect, useSyncExternalStore } from 'react';
import { api } from '../api';
import { askConfirm } from '../ui/confirm';
import { openInNewWindow, openTerminalAt, showInFinder } from '../page/openElsewhere';
import { runAndRefresh } from '../page/runAndRefresh';
import { openRepository } from '../page/repository';
import { plural } from '../format';
import type { MenuItem } from '../store';
import { windowPart } from '../windowState';
import type { Branch, OpKind, Worktree } from '../types';
import { showToast } from '../ui/toasts';
import { systemWords } from '../platform';

export type WorktreeColumn = 'working' | 'review' | 'done';
export type WorktreeClass = 'run' | 'wait' | 'done' | 'idle';

export interface WorktreeState {
  column: WorktreeColumn;
  label: string;
  cls: WorktreeClass;
}

export const OP_NAMES: Record<OpKind, string> = {
  merge: 'Merge',
  rebase: 'Rebase',
  cherryPick: 'Cherry-pick',
  revert: 'Revert',
};

/** "Rebase paused" and the like, for an operation stopped in a worktree. */
export function pausedLabel(op: OpKind): string {
  return `${OP_NAMES[op]} paused`;
}

/** The local "main" branch, else the local "master", else null. */
export function mainBranch(branches: readonly Branch[]): Branch | null {
  const local = (name: string) => branches.find((b) => b.kind === 'local' && b.name === name);
  return local('main') ?? local('master') ?? null;
}

/** The one classification of a worktree; the first rule that applies decides. */
export function worktreeState(w: Worktree, mainTip: string | null, settingUp: boolean): WorktreeState {
  if (settingUp) return { column: 'working', label: 'Setting up', cls: 'run' };
  if (typeof w.setupStopped === 'string') return { column: 'working', label: 'Setup stopped', cls: 'wait' };
  if (w.op) return { column: 'working', label: pausedLabel(w.op), cls: 'wait' };
  if (w.prunable) return { column: 'done', label: 'Folder is missing', cls: 'idle' };
  // A branch just made from main points at main's tip: not yet work that landed.
  const atMainTip = mainTip !== null && w.oid === mainTip;
  if (!w.isMain && w.merged && w.changes === 0 && !atMainTip)
    return { column: 'done', label: 'Merged', cls: 'done' };
  if (!w.isMain && w.gone && w.changes === 0)
    return { column: 'done', label: 'Branch gone on the remote', cls: 'idle' };
  if (w.changes > 0) return { column: 'working', label: plural(w.changes, 'changed file'), cls: 'run' };
  if (w.ahead > 0) {
    const label = w.upstream ? `${plural(w.ahead, 'commit')} to push` : 'Ready for review';
    return { column: 'review', label, cls: 'wait' };
  }
  return { column: 'working', label: w.behind > 0 ? `${w.behind} behind` : 'Up to date', cls: 'idle' };
}

/** The worktrees clean-up offers: never the main folder or the one open here. */
export function cleanupCandidates(worktrees: readonly Worktree[], mainTip: string | null): Worktree[] {
  return worktrees.filter(
    (w) => !w.isMain && !w.current && worktreeState(w, mainTip, false).column === 'done',
  );
}

function lastComponent(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] ?? '';
}

/** The branch, else "detached at" and the short oid, else the folder name, else the path. */
export function worktreeLabel(w: Pick<Worktree, 'branch' | 'oid' | 'path'>): string {
  if (w.branch) return w.branch;
  if (w.oid) return `detached at ${w.oid.slice(0, 7)}`;
  return lastComponent(w.path) || w.path;
}

/** The name removal speaks of: no "detached at" form. */
function shortName(w: Worktree): string {
  return w.branch || lastComponent(w.path) || w.path;
}

/** True when removal may be offered: never for the main folder or the worktree open here. */
export function canRemoveWorktree(w: Pick<Worktree, 'isMain' | 'current'>): boolean {
  return !w.isMain && !w.current;
}

export function worktreeMenuItems(w: Worktree): MenuItem[] {
  const name = worktreeLabel(w);
  return [
    { label: 'Open in this window', disabled: w.current || w.prunable, run: () => void openRepository(w.path) },
    {
      label: 'Open in a new window',
      hint: '⌘⏎',
      disabled: w.prunable,
      run: () => void openInNewWindow(w.path, name),
    },
    { label: 'Open in Terminal', disabled: w.prunable, run: () => void openTerminalAt(w.path) },
    { label: `Reveal in ${systemWords().FileManager}`, disabled: w.prunable, run: () => void showInFinder(w.path) },
    { kind: 'sep' },
    {
      label: 'Remove worktree…',
      danger: true,
      disabled: !canRemoveWorktree(w),
      run: () => confirmRemoveWorktree(w),
    },
  ];
}

/**
 * Asks, then removes the worktree (with force when it has changes). Does
 * nothing for the main folder or the worktree open in this window: git
 * would delete the folder the window is working in.
 */
export function confirmRemoveWorktree(w: Worktree): void {
  if (!canRemoveWorktree(w)) return;
  const name = shortName(w);
  const remove = (force: boolean) => () => void removeWorktreeNow(w, name, force);
  if (w.changes > 0) {
    askConfirm({
      title: `Remove ${name} and lose its changes?`,
      body: `${plural(w.changes, 'file has', 'files have')} uncommitted changes in ${w.path}. Removing the worktree deletes them. The branch stays.`,
      answers: [
        { label: 'Cancel', run: () => {} },
        { label: 'Remove and lose changes', primary: true, danger: true, run: remove(true) },
      ],
    });
  } else {
    askConfirm({
      title: `Remove the ${name} worktree?`,
      body: `Deletes the folder ${w.path}. The branch and its commits stay.`,
      answers: [
        { label: 'Cancel', run: () => {} },
        { label: 'Remove worktree', primary: true, danger: true, run: remove(false) },
      ],
    });
  }
}

async function removeWorktreeNow(w: Worktree, name: string, force: boolean): Promise<void> {
  const ok = await runAndRefresh(`Couldn't remove the ${name} worktree.`, (repo) =>
    api.removeWorktree(repo, w.path, force),
  );
  if (ok) showToast('info', `Removed the ${name} worktree. The branch is still there.`);
}

// ---- Disk usage ---------------------------------------------------------------

export type DiskUsage = number | 'loading' | 'error';

/** Measured folder sizes for the life of the window; `version` rises on every change. */
export const diskUsageCache = windowPart(() => ({
  entries: new Map<string, DiskUsage>(),
  version: 0,
  listeners: new Set<() => void>(),
}));

function bump(cache = diskUsageCache()): void {
  cache.version++;
  for (const l of [...cache.listeners]) l();
}

/** The entry of a path, without starting anything. */
export function diskUsageOf(path: string): DiskUsage | undefined {
  return diskUsageCache().entries.get(path);
}

/** Starts measuring a path unless it already has an entry (each path once per window). */
export function measureDiskUsage(path: string): void {
  const cache = diskUsageCache();
  if (cache.entries.has(path)) return;
  cache.entries.set(path, 'loading');
  bump(cache);
  api.worktreeDiskUsage(path).then(
    (bytes) => {
      cache.entries.set(path, bytes);
      bump(cache);
    },
    () => {
      cache.entries.set(path, 'error');
      bump(cache);
    },
  );
}

/** The entry when wanted, starting the measurement the first time; undefined when not wanted. */
export function readDiskUsage(path: string, wanted: boolean): DiskUsage | undefined {
  if (!wanted) return undefined;
  measureDiskUsage(path);
  return diskUsageOf(path);
}

/** Forgets removed worktrees' sizes. */
export function forgetDiskUsage(paths: readonly string[]): void {
  for (const p of paths) diskUsageCache().entries.delete(p);
  bump();
}

export function subscribeDiskUsage(listener: () => void): () => void {
  const { listeners } = diskUsageCache();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The cache's change counter; a view reading it is drawn again when sizes arrive. */
export function useDiskUsageVersion(): number {
  return useSyncExternalStore(subscribeDiskUsage, () => diskUsageCache().version);
}

/** A view's size of a path: measured after the first draw that wants it. */
export function useDiskUsage(path: string, wanted: boolean): DiskUsage | undefined {
  useDiskUsageVersion();
  useEffect(() => {
    if (wanted) measureDiskUsage(path);
  }, [path, wanted]);
  return wanted ? diskUsageOf(path) : undefined;
}

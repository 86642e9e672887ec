// Removing the finished worktrees in one go.
import { api } from '../api';
import { runAndRefresh } from '../page/runAndRefresh';
import { plural } from '../format';
import { showToast } from '../ui/toasts';
import type { DiskUsage } from './rules';

export async function cleanUpWorktrees(paths: string[]): Promise<boolean> {
  const ok = await runAndRefresh("Couldn't clean up the worktrees.", (repo) => api.pruneWorktrees(repo, paths));
  if (ok) showToast('info', `Removed ${plural(paths.length, 'worktree')}. Their branches are still there.`);
  return ok;
}

/** What the selected rows free: known sizes only. */
export function freedBytes(sizes: (DiskUsage | undefined)[]): number {
  return sizes.reduce<number>((sum, s) => sum + (typeof s === 'number' ? s : 0), 0);
}

/** A clean-up row's size text. */
export function sizeText(prunable: boolean, usage: DiskUsage | undefined, format: (n: number) => string): string {
  if (prunable) return 'no folder';
  if (typeof usage === 'number') return format(usage);
  if (usage === 'error') return 'unknown size';
  return 'measuring…';
}

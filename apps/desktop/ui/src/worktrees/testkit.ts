// Worktree records for the worktree tests.
import type { Branch, Worktree } from '../types';

export const MAIN_TIP = 'f'.repeat(40);

export function wt(over: Partial<Worktree> = {}): Worktree {
  return {
    path: '/r-feat',
    branch: 'feat',
    oid: 'b'.repeat(40),
    isMain: false,
    current: false,
    detached: false,
    locked: false,
    prunable: false,
    changes: 0,
    ahead: 0,
    behind: 0,
    upstream: 'origin/feat',
    merged: false,
    gone: false,
    lastCommitTime: null,
    lastSummary: null,
    op: null,
    ...over,
  };
}

export const mainWt = (over: Partial<Worktree> = {}): Worktree =>
  wt({ path: '/r', branch: 'main', oid: MAIN_TIP, isMain: true, current: true, upstream: 'origin/main', ...over });

export const branch = (name: string, kind: Branch['kind'] = 'local', oid = MAIN_TIP): Branch => ({
  name,
  kind,
  oid,
  upstream: null,
  ahead: 0,
  behind: 0,
  current: name === 'main',
});

// What the Changes view derives from the status list and the store: groups,
// the selection, hunk buttons, file-sheet targets, the commit button.
import { perStatus, type Change, type FileDiff, type GitIdentity, type IdentityProfile, type OpState, type PathName } from '../types';

export interface Groups {
  conflicted: Change[];
  unstaged: Change[];
  staged: Change[];
  /** Conflicted, then unstaged, then staged: the keyboard order. */
  order: Change[];
  partly: Set<string>;
}

export function groupChanges(status: Change[]): Groups {
  const conflicted: Change[] = [];
  const unstaged: Change[] = [];
  const staged: Change[] = [];
  for (const c of status) {
    if (c.kind === 'conflicted') conflicted.push(c);
    else if (c.side === 'unstaged') unstaged.push(c);
    else if (c.side === 'staged') staged.push(c);
  }
  // Staged paths are usually few and unstaged ones many (untracked files):
  // look the unstaged ones up among the staged rather than hashing them all.
  const partly = new Set<string>();
  if (staged.length) {
    const stagedPaths = new Set(staged.map((c) => c.path));
    const both = new Set<string>();
    for (const c of unstaged) if (stagedPaths.has(c.path)) both.add(c.path);
    for (const c of staged) if (both.has(c.path)) partly.add(c.path);
  }
  return { conflicted, unstaged, staged, order: [...conflicted, ...unstaged, ...staged], partly };
}

export interface Selection {
  path: string;
  side: Change['side'];
}

/** The position in the order of the selected change; -1 when there are none. */
export function selectedPosition(order: Change[], sel: Selection | null): number {
  if (order.length === 0) return -1;
  if (sel) {
    const exact = order.findIndex((c) => c.path === sel.path && c.side === sel.side);
    if (exact >= 0) return exact;
    const samePath = order.findIndex((c) => c.path === sel.path);
    if (samePath >= 0) return samePath;
  }
  return 0;
}

/**
 * Where the selection goes once the conflicted file it shows is resolved: the
 * next file, in the list's order and wrapping around, that still has
 * conflicts. Null when the selection stays (it showed no conflicted file, the
 * file still has conflicts, or none is left).
 */
export function nextConflict(before: Change[], after: Change[], sel: Selection | null): Selection | null {
  if (!sel || after.length === 0) return null;
  const at = before.findIndex((c) => c.path === sel.path);
  if (at < 0 || after.some((c) => c.path === sel.path)) return null;
  const left = new Map(after.map((c) => [c.path, c]));
  for (let k = 1; k < before.length; k++) {
    const next = left.get(before[(at + k) % before.length].path);
    if (next) return { path: next.path, side: next.side };
  }
  return { path: after[0].path, side: after[0].side };
}

/** Hunk buttons: for a diff of more than one hunk, or a partly staged path. */
export function hunkButtons(change: Change, diff: FileDiff, partly: boolean): 'Stage hunk' | 'Unstage hunk' | null {
  // A type change (a file turned into a symlink or back) is staged whole: its
  // two hunks are the old file's removal and the new one's addition.
  if (change.kind === 'typechange') return null;
  if (diff.hunks.length <= 1 && !partly) return null;
  return change.side === 'unstaged' ? 'Stage hunk' : 'Unstage hunk';
}

export interface SheetTarget extends PathName {
  rev: string | null;
}

/**
 * Where Blame and History open for a change, or null when they are not
 * offered. Blame without a revision reads the working tree, so a rename is
 * blamed under its new name and a deletion at HEAD; History follows the name
 * HEAD still has.
 */
export function fileSheetTargets(
  change: Change,
  headOid: string | null,
): { blame: SheetTarget | null; history: SheetTarget } | null {
  if (change.kind === 'untracked' || change.kind === 'added' || change.kind === 'conflicted') return null;
  const name = { path: change.path, pathRaw: change.pathRaw };
  const history =
    change.oldPath !== null ? { path: change.oldPath, pathRaw: change.oldPathRaw, rev: null } : { ...name, rev: null };
  if (change.kind === 'deleted') return { blame: headOid ? { ...name, rev: headOid } : null, history };
  return { blame: { ...name, rev: null }, history };
}

export const fileCount = (n: number): string => (n === 1 ? '1 file' : `${n} files`);

export const stagedPathCount = perStatus(
  (status) => new Set(status.filter((c) => c.side === 'staged' && c.kind !== 'conflicted').map((c) => c.path)).size,
);

/** Distinct changed paths (a partly staged file counts once). */
export const changedPathCount = perStatus((status) => new Set(status.map((c) => c.path)).size);

export interface CommitFacts {
  committing: boolean;
  amend: boolean;
  draft: string;
  staged: number;
  op: OpState | null;
}

export function commitBlocker(f: CommitFacts): string | null {
  if (f.committing) return 'Committing…';
  if (f.op && f.op.conflicts.length > 0) return 'Resolve the conflicts first.';
  if (f.staged === 0 && !f.amend) return 'Stage a file or a hunk first.';
  if (f.draft.trim() === '') return 'Write a commit message first.';
  return null;
}

export function commitLabel(f: Pick<CommitFacts, 'committing' | 'amend' | 'staged'>): string {
  if (f.committing) return f.amend ? 'Amending…' : 'Committing…';
  if (f.amend) return f.staged ? `Amend with ${fileCount(f.staged)}` : 'Amend last commit';
  return f.staged ? `Commit ${fileCount(f.staged)}` : 'Commit';
}

/** "{label} <{email}>" for a profile, or "{name} <{email}>" for git's identity. */
export function identityText(id: Partial<Pick<IdentityProfile, 'label'>> & Pick<GitIdentity, 'name' | 'email'>): string {
  return `${id.label || id.name || 'no name'} <${id.email || 'no email'}>`;
}

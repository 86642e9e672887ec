// The conflict resolver's records and the pure rules it follows.
import type { ConflictFile, ConflictSegment, Resolution } from '../types';

export type { CommonSegment, ConflictFile, ConflictSegment, Resolution, Segment } from '../types';

export const CHOICE_LABELS: Record<Resolution, string> = {
  ours: 'Kept ours',
  theirs: 'Kept theirs',
  both: 'Kept both, ours first',
  bothTheirsFirst: 'Kept both, theirs first',
  base: 'Kept the base',
};

export function chosenLines(seg: ConflictSegment, c: Resolution): string[] {
  switch (c) {
    case 'ours':
      return seg.ours;
    case 'theirs':
      return seg.theirs;
    case 'both':
      return [...seg.ours, ...seg.theirs];
    case 'bothTheirsFirst':
      return [...seg.theirs, ...seg.ours];
    case 'base':
      return seg.base ?? [];
  }
}

export const conflictSegments = (f: ConflictFile): ConflictSegment[] =>
  f.segments.filter((s): s is ConflictSegment => s.kind === 'conflict');

const sameLines = (a: string[] | null, b: string[] | null): boolean =>
  a === null || b === null ? a === b : a.length === b.length && a.every((l, i) => l === b[i]);

/**
 * The choices for a freshly read file. A choice is kept only while the same
 * path has the same number of conflicts and that conflict's ours, base and
 * theirs lines are unchanged; a conflict whose lines changed (the next commit
 * of a rebase, an outside edit) starts unchosen.
 */
export function carryChoices(
  prev: ConflictFile | null,
  prevChoices: (Resolution | null)[],
  next: ConflictFile,
): (Resolution | null)[] {
  const fresh = conflictSegments(next);
  if (!prev || prev.path !== next.path || prev.conflicts !== next.conflicts) return fresh.map(() => null);
  const old = conflictSegments(prev);
  return fresh.map((seg, i) => {
    const o = old[i];
    const kept = prevChoices[i] ?? null;
    if (!o || kept === null) return null;
    const same = sameLines(o.ours, seg.ours) && sameLines(o.theirs, seg.theirs) && sameLines(o.base, seg.base);
    return same ? kept : null;
  });
}

/** A common run as shown: whole up to 8 lines (or unfolded), else 3, a fold, 3. */
export function foldRun(lines: string[], unfolded: boolean): { head: string[]; hidden: number; tail: string[] } {
  if (unfolded || lines.length <= 8) return { head: lines, hidden: 0, tail: [] };
  return { head: lines.slice(0, 3), hidden: lines.length - 6, tail: lines.slice(-3) };
}

export function footText(choices: (Resolution | null)[]): string {
  const left = choices.filter((c) => c === null).length;
  if (choices.length > 0 && left === 0) return 'Every conflict has a choice.';
  return `Choose a side for ${left === 1 ? '1 more conflict' : `${left} more conflicts`}.`;
}

export function headerCount(conflicts: number, choices: (Resolution | null)[]): string {
  const chosen = choices.filter((c) => c !== null).length;
  return `${conflicts === 1 ? '1 conflict' : `${conflicts} conflicts`}, ${chosen} chosen`;
}

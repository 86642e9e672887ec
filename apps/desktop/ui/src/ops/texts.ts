// Texts of the multi-step operations: nouns, banner lines and outcome notices.
import type { OpKind, OpOutcome, OpState, UndoEntry } from '../types';

export const OP_NOUNS: Record<OpKind, string> = {
  merge: 'merge',
  rebase: 'rebase',
  cherryPick: 'cherry-pick',
  revert: 'revert',
};

export function opNoun(kind: OpKind): string {
  return OP_NOUNS[kind] ?? kind;
}

export const short7 = (oid: string): string => oid.slice(0, 7);

/** "1 file has" / "3 files have", and the like. */
export function filesCount(n: number, one: string, many: string): string {
  return n === 1 ? `1 file ${one}` : `${n} files ${many}`;
}

export function bannerTitle(op: OpState): string {
  const position =
    typeof op.step === 'number' && typeof op.total === 'number' ? `, step ${op.step} of ${op.total}` : '';
  switch (op.kind) {
    case 'merge':
      return `Merging ${op.theirs} into ${op.ours}`;
    case 'rebase':
      return `Rebasing onto ${op.ours}${position}: ${op.theirs}`;
    case 'cherryPick':
      return `Cherry-picking ${op.theirs} onto ${op.ours}`;
    case 'revert':
      return `Reverting ${op.theirs} on ${op.ours}`;
  }
  return opNoun(op.kind);
}

/**
 * The banner's second line; `listHasConflicted` tells whether the change list
 * still shows conflicted rows, `running` whether a continue, skip or abort is
 * under way.
 */
export function bannerLine(op: OpState, listHasConflicted: boolean, running = false): string {
  if (op.running) return `git is still running a step of the ${opNoun(op.kind)}. This updates when it ends.`;
  if (running) return `Working on the ${opNoun(op.kind)}…`;
  if (op.reason === 'edit') return 'Stopped so you can edit this commit. Change it, then continue.';
  if (op.conflicts.length > 0)
    return `${filesCount(op.conflicts.length, 'still has', 'still have')} conflicts.`;
  if (listHasConflicted) return 'Every conflict is resolved.';
  return 'Ready to continue.';
}

export const canSkip = (kind: OpKind): boolean => kind === 'rebase' || kind === 'cherryPick';

/**
 * What settling an outcome shows: the toast text (null for none) and its undo
 * entry; a stopped operation also stores `state` and switches to Changes.
 */
export interface Notice {
  text: string | null;
  undo: UndoEntry | null;
  stop: boolean;
  state: OpState | null;
}

export function outcomeNotice(
  outcome: OpOutcome,
  doneText: string,
  upToDateText: string,
  storedOp: OpState | null,
): Notice {
  if (outcome.status === 'done') return { text: doneText, undo: outcome.undo ?? null, stop: false, state: null };
  if (outcome.status === 'upToDate') return { text: upToDateText, undo: null, stop: false, state: null };
  const s = outcome.state ?? storedOp;
  const stopped = (text: string | null): Notice => ({ text, undo: null, stop: true, state: s });
  if (!s) return stopped(null);
  if (s.reason === 'edit') return stopped(`Stopped to edit ${s.theirs}. Change what you need, then continue.`);
  if (s.conflicts.length > 0)
    return stopped(
      `The ${opNoun(s.kind)} stopped: ${filesCount(s.conflicts.length, 'has', 'have')} conflicts. Resolve them, then continue.`,
    );
  return stopped(null);
}

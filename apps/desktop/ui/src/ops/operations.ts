// The page's side of merge, rebase, cherry-pick and revert: the starters,
// settling their outcomes, continue, skip and abort. Other views (the history
// commit menu, branch menus, the palette, the toolbar's pull) call these.
import { api } from '../api';
import { askConfirm } from '../ui/confirm';
import { refresh } from '../page/refresh';
import { runAndRefresh } from '../page/runAndRefresh';
import { markNow, settleIfUnknown } from '../page/reach';
import { getState, set, setBusy } from '../store';
import { showError, showToast } from '../ui/toasts';
import { baseName, plural } from '../format';
import { repoScope, type RepoScope } from '../scope';
import type { Head, OpOutcome } from '../types';
import { opNoun, outcomeNotice, short7 } from './texts';
import type { TodoItem } from './rebase';

/** The branch of a head, else its short oid, else "HEAD". */
export function branchLabel(head: Head | null | undefined): string {
  return head?.branch ?? (head?.oid ? short7(head.oid) : 'HEAD');
}

/** The current branch, else HEAD's short oid, else "HEAD". */
export function currentBranchLabel(): string {
  return branchLabel(getState().repo?.head);
}

/**
 * Waits for the refresh, then reports how an operation ended. The outcome
 * settles only the repository the operation ran in (`scope`, taken before
 * the call); once another is shown it gives at most a toast naming its
 * repository. A text function gets the head the operation's own refresh read.
 */
export async function settleOutcome(
  outcome: OpOutcome,
  doneText: string | ((head: Head | null) => string),
  upToDateText: string,
  scope: RepoScope = repoScope(),
): Promise<void> {
  const mine = scope.current();
  const read = mine ? await refresh() : null;
  const done = typeof doneText === 'function' ? doneText(read?.head ?? getState().repo?.head ?? null) : doneText;
  if (!scope.current()) {
    const elsewhere = outcomeNotice(outcome, done, upToDateText, null);
    if (elsewhere.text !== null && scope.path !== null) showToast('info', `${baseName(scope.path)}: ${elsewhere.text}`);
    return;
  }
  const n = outcomeNotice(outcome, done, upToDateText, getState().op);
  if (n.stop) set({ op: n.state, tab: 'changes' });
  if (n.text !== null) showToast('info', n.text, n.undo ?? undefined);
}

/** Runs one operation command with `busy.op` set, then settles its outcome. */
export async function runOperation(
  failText: string,
  call: (repo: string) => Promise<OpOutcome>,
  doneText: string,
  upToDateText: string,
): Promise<void> {
  const scope = repoScope();
  const repo = scope.path;
  if (!repo) return;
  setBusy('op', true, repo);
  const before = markNow();
  try {
    let outcome: OpOutcome;
    try {
      outcome = await call(repo);
    } catch (e) {
      if (scope.current()) showError(failText, e);
      if (await settleIfUnknown(repo, e, before)) {
        if (scope.current()) await refresh();
        return;
      }
      if (!scope.current()) return;
      await refresh();
      return;
    }
    await settleOutcome(outcome, doneText, upToDateText, scope);
  } finally {
    setBusy('op', false, repo);
  }
}

export function mergeInto(rev: string, label: string = rev): Promise<void> {
  const b = currentBranchLabel();
  return runOperation(
    `Couldn't merge ${label}.`,
    (repo) => api.merge(repo, rev, false),
    `Merged ${label} into ${b}.`,
    `${b} already has everything in ${label}.`,
  );
}

export function rebaseCurrentOnto(onto: string, label: string = onto): Promise<void> {
  const b = currentBranchLabel();
  return runOperation(
    `Couldn't rebase onto ${label}.`,
    (repo) => api.rebaseOnto(repo, onto),
    `Rebased ${b} onto ${label}.`,
    `${b} is already based on ${label}.`,
  );
}

export function cherryPickOnto(oid: string): Promise<void> {
  const b = currentBranchLabel();
  const s = short7(oid);
  return runOperation(
    `Couldn't cherry-pick ${s}.`,
    (repo) => api.cherryPick(repo, oid),
    `Cherry-picked ${s} onto ${b}.`,
    `${b} already has ${s}.`,
  );
}

export function revertCommit(oid: string): Promise<void> {
  const s = short7(oid);
  return runOperation(
    `Couldn't revert ${s}.`,
    (repo) => api.revert(repo, oid),
    `Reverted ${s}.`,
    `There was nothing to revert in ${s}.`,
  );
}

const conflictedFiles = (n: number) => (n === 1 ? '1 conflicted file' : `${n} conflicted files`);

export function continueOperation(): void {
  const op = getState().op;
  if (!op || op.running) return;
  if (op.conflicts.length > 0) {
    showToast('info', `Resolve ${conflictedFiles(op.conflicts.length)} first, then continue.`);
    set({ tab: 'changes' });
    return;
  }
  if (op.message === null) {
    void continueWithMessage(null);
    return;
  }
  set({ sheet: 'continue', palette: false, menu: null });
}

export function continueWithMessage(message: string | null): Promise<void> {
  const op = getState().op;
  const noun = op ? opNoun(op.kind) : 'operation';
  return runOperation(
    `Couldn't continue the ${noun}.`,
    (repo) => api.opContinue(repo, message),
    `Finished the ${noun}.`,
    `Finished the ${noun}. There was nothing left to apply.`,
  );
}

export function skipStep(): Promise<void> {
  const op = getState().op;
  if (!op || op.running) return Promise.resolve();
  const noun = opNoun(op.kind);
  return runOperation(
    "Couldn't skip this commit.",
    (repo) => api.opSkip(repo),
    `Skipped ${op.theirs}. The ${noun} is finished.`,
    `Skipped ${op.theirs}.`,
  );
}

export function askAbort(): void {
  const op = getState().op;
  if (!op || op.running) return;
  const noun = opNoun(op.kind);
  askConfirm({
    title: `Abort the ${noun}?`,
    body: `Your branch and files go back to how they were before the ${noun} started. Conflicts you resolved are lost.`,
    answers: [
      { label: 'Keep going', run: () => {} },
      {
        label: `Abort ${noun}`,
        primary: true,
        danger: true,
        run: () => {
          void runAndRefresh(`Couldn't abort the ${noun}.`, (repo) => api.opAbort(repo), 'op').then((ok) => {
            if (ok) showToast('info', `Aborted the ${noun}. Everything is as it was.`);
          });
        },
      },
    ],
  });
}

/** Runs an interactive rebase from the sheet; true when it started (the sheet closes). */
export async function startRebase(base: string, items: TodoItem[]): Promise<boolean> {
  const scope = repoScope();
  const repo = scope.path;
  if (!repo) return false;
  setBusy('op', true, repo);
  const before = markNow();
  try {
    let outcome: OpOutcome;
    try {
      outcome = await api.rebaseInteractive(repo, base, items);
    } catch (e) {
      if (scope.current()) showError("Couldn't start the rebase.", e);
      if ((await settleIfUnknown(repo, e, before)) && scope.current()) await refresh();
      return false;
    }
    scope.set({ sheet: null, rebaseBase: null });
    const kept = items.filter((i) => i.action !== 'drop').length;
    // The branch is named as the rebase's own refresh read it after the rebase.
    // The count is what the rebase made (squashes joined), as the backend counted it.
    const made = outcome.commits ?? kept;
    await settleOutcome(outcome, (head) => `Rebased ${plural(made, 'commit')} on ${branchLabel(head)}.`, 'Nothing changed.', scope);
    return true;
  } finally {
    setBusy('op', false, repo);
  }
}

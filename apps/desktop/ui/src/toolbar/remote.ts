// Fetch, pull and push of the open repository, and the toolbar's texts.
import { api } from '../api';
import { refresh } from '../page/refresh';
import { runAndRefresh } from '../page/runAndRefresh';
import { markNow, settleIfUnknown } from '../page/reach';
import { getState, setBusy } from '../store';
import { showError, showToast } from '../ui/toasts';
import { plural } from '../format';
import { settleOutcome } from '../ops/operations';
import { repoScope } from '../scope';
import type { Head } from '../types';

/** The branch chip's text and tooltip. */
export function branchChip(head: Head): { text: string; tooltip: string } {
  if (head.branch) {
    return {
      text: head.branch,
      tooltip: head.upstream ? `${head.branch} (${head.upstream})` : `${head.branch}, no upstream yet`,
    };
  }
  const text = head.oid ? `detached at ${head.oid.slice(0, 7)}` : 'no commits yet';
  return { text, tooltip: text };
}

export function fetchedText(head: Head | undefined): string {
  if (head?.branch && head.upstream && head.behind > 0)
    return `Fetched. ${head.branch} is ${plural(head.behind, 'commit')} behind ${head.upstream}.`;
  return 'Fetched. Nothing new for this branch.';
}

export function pullTexts(before: Head | undefined): { done: string; upToDate: string } {
  const behind = before?.behind ?? 0;
  const branch = before?.branch ?? 'This branch';
  return {
    done: behind ? `Pulled ${plural(behind, 'commit')} into ${branch}.` : `Pulled into ${branch}.`,
    upToDate: `${branch} is up to date.`,
  };
}

export function pushedText(before: Head | undefined, after: Head | undefined): string {
  const n = before?.upstream ? before.ahead : 0;
  if (n) return `Pushed ${plural(n, 'commit')} to ${after?.upstream ?? before?.upstream}.`;
  const branch = after?.branch ?? 'the branch';
  return `Pushed ${branch}${after?.upstream ? ` to ${after.upstream}` : ''}.`;
}

export async function fetchRemote(): Promise<void> {
  if (!getState().repo) return;
  const ok = await runAndRefresh("Couldn't fetch.", (repo) => api.fetch(repo), 'fetch');
  if (ok) showToast('info', fetchedText(getState().repo?.head));
}

export async function pullBranch(): Promise<void> {
  const scope = repoScope();
  const repo = getState().repo;
  if (!repo) return;
  const { done, upToDate } = pullTexts(repo.head);
  setBusy('pull', true, repo.path);
  const before = markNow();
  try {
    let outcome;
    try {
      outcome = await api.pull(repo.path);
    } catch (e) {
      if (scope.current()) showError("Couldn't pull.", e);
      if (await settleIfUnknown(repo.path, e, before)) {
        if (scope.current()) void refresh();
        return;
      }
      if (!scope.current()) return;
      void refresh();
      return;
    }
    await settleOutcome(outcome, done, upToDate, scope);
  } finally {
    setBusy('pull', false, repo.path);
  }
}

export async function pushBranch(): Promise<void> {
  const before = getState().repo?.head;
  if (!before) return;
  const ok = await runAndRefresh("Couldn't push.", (repo) => api.push(repo), 'push');
  if (ok) showToast('info', pushedText(before, getState().repo?.head));
}

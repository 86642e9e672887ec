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
import type { FetchReport, Head } from '../types';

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

/** "a", "a and b", "a, b and c". */
function listed(parts: string[]): string {
  return parts.length < 2 ? (parts[0] ?? '') : `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

const branches = (n: number, what: string) => plural(n, `${what} branch`, `${what} branches`);

/**
 * What a fetch brought, as the backend compared the refs before and after
 * it, then how the branch stands against its upstream. Without a report only
 * the branch is told of.
 */
export function fetchedText(head: Head | undefined, report: FetchReport | null = null): string {
  const behind =
    head?.branch && head.upstream && head.behind > 0 ? `${head.branch} is ${plural(head.behind, 'commit')} behind ${head.upstream}.` : null;
  if (!report) return behind ? `Fetched. ${behind}` : 'Fetched. Nothing new for this branch.';
  const arrived: string[] = [];
  const removed: string[] = [];
  for (const r of report.remotes) {
    const parts = [
      ...(r.newBranches ? [branches(r.newBranches, 'new')] : []),
      ...(r.updatedBranches ? [branches(r.updatedBranches, 'updated')] : []),
    ];
    if (parts.length) arrived.push(`${listed(parts)} from ${r.remote}`);
    if (r.removedBranches)
      removed.push(`Removed ${plural(r.removedBranches, 'branch', 'branches')} that ${r.remote} no longer has.`);
  }
  if (report.newTags) arrived.push(plural(report.newTags, 'new tag'));
  const told = [arrived.length ? `Fetched ${listed(arrived)}.` : 'Fetched.', ...removed, ...(behind ? [behind] : [])];
  if (told.length === 1 && arrived.length === 0) told.push('Nothing new.');
  return told.join(' ');
}

/** The texts of a pull: what it brought, counted by the backend, else by the head read before it. */
export function pullTexts(before: Head | undefined, commits?: number | null): { done: string; upToDate: string } {
  const brought = commits ?? before?.behind ?? 0;
  const branch = before?.branch ?? 'This branch';
  return {
    done: brought ? `Pulled ${plural(brought, 'commit')} into ${branch}.` : `Pulled into ${branch}.`,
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
  let report: FetchReport | null = null;
  const ok = await runAndRefresh("Couldn't fetch.", async (repo) => (report = await api.fetch(repo)), 'fetch');
  if (ok) showToast('info', fetchedText(getState().repo?.head, report));
}

export async function pullBranch(): Promise<void> {
  const scope = repoScope();
  const repo = getState().repo;
  if (!repo) return;
  const head = repo.head;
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
    const { done, upToDate } = pullTexts(head, outcome.commits);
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

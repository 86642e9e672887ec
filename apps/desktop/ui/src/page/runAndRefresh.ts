// Running a step on the open repository, then reading it again; a change
// whose outcome a cut connection left unknown keeps its busy flag until the
// host tells.
import { setBusy, type BusyKey } from '../store';
import { showError } from '../ui/toasts';
import { repoScope } from '../scope';
import { refresh, refreshSettled } from './refresh';
import { markNow, settleIfUnknown, unsettled } from './reach';

/**
 * Runs a step on the open repository and refreshes; true when it worked and
 * the same repository is still shown, so the caller's notice belongs to it.
 * A step whose repository was left meanwhile reports nothing here.
 */
export async function runAndRefresh(
  prefix: string,
  step: (repo: string) => Promise<unknown>,
  busy?: BusyKey,
): Promise<boolean> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null) return false;
  if (busy) setBusy(busy, true, path);
  const before = markNow();
  try {
    await step(path);
  } catch (e) {
    if (unsettled(e) !== null) {
      // The busy flag stays until the host tells whether the change was made.
      if (scope.current()) showError(prefix, e);
      await settleIfUnknown(path, e, before);
      if (busy) setBusy(busy, false, path);
      if (scope.current()) void refresh();
      return false;
    }
    if (busy) setBusy(busy, false, path);
    if (!scope.current()) return false;
    showError(prefix, e);
    void refresh();
    return false;
  }
  try {
    if (scope.current()) await refreshSettled();
  } finally {
    if (busy) setBusy(busy, false, path);
  }
  return scope.current();
}

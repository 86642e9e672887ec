// Notices that offer Undo, and the Undo itself, which runs in the notice's
// own repository.
import { api } from '../api';
import { showError, showToast } from '../ui/toasts';
import { baseName } from '../format';
import type { UndoEntry } from '../types';
import { repoScope } from '../scope';
import { openPath } from './repository';
import { runAndRefresh } from './runAndRefresh';

/** The current time in Unix seconds, taken before an action to match its undo entry. */
export function actionTime(): number {
  return Math.floor(Date.now() / 1000);
}

/**
 * Where a notice's Undo comes from: the entry the command's reply carried
 * (null: the action recorded none), or the newest entry of the undo list when
 * it has the command's own label and was made no earlier than the action.
 */
export type UndoSource =
  | { entry: UndoEntry | null }
  | { label: string | string[]; since: number };

/** `undone` is what the Undo takes back, as "Undone: …" names it; else the entry's label names it. */
export async function noticeWithUndo(text: string, source?: UndoSource, undone?: string): Promise<void> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null || !source) {
    showToast('info', text);
    return;
  }
  if ('entry' in source) {
    showToast('info', text, source.entry ?? undefined, { undone });
    return;
  }
  let newest: UndoEntry | undefined;
  try {
    newest = (await api.undoList(path))[0];
  } catch {
    newest = undefined;
  }
  // The entry undoes in its own repository only: no notice once another is shown.
  if (!scope.current()) return;
  const labels = Array.isArray(source.label) ? source.label : [source.label];
  const matches = newest && labels.includes(newest.label) && newest.time >= source.since;
  showToast('info', text, matches ? newest : undefined, { undone });
}

/**
 * Undoes an entry in its own repository (by default the one shown), also when
 * another is shown now; the notice names what was undone (`undone`, else the entry's label).
 */
export async function undoEntry(entry: UndoEntry, repo: string | null = openPath(), undone = entry.label): Promise<void> {
  if (repo === null) return;
  if (repo === openPath()) {
    const ok = await runAndRefresh("Couldn't undo that.", (shown) => api.undo(shown, entry.id));
    if (ok) showToast('info', `Undone: ${undone}.`);
    return;
  }
  try {
    await api.undo(repo, entry.id);
  } catch (e) {
    showError(`Couldn't undo that in ${baseName(repo)}.`, e);
    return;
  }
  showToast('info', `Undone in ${baseName(repo)}: ${undone}.`);
}

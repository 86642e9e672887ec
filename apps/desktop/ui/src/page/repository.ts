// Opening and closing a repository, and the window's memory of its last one.
import { api, errorMessage } from '../api';
import { getState, repoReset, set, setBusy, type PageState } from '../store';
import { removeKey, writeKey } from '../storage';
import { addTab } from '../tabs';
import { afterFrame } from './frame';
import { draftOf, historyReads } from './features';
import { showError } from '../ui/toasts';
import { displayPath } from '../format';
import type { RepoInfo } from '../types';
import { nextRepoGeneration } from '../scope';
import { latest } from '../latest';
import { windowPart } from '../windowState';
import { readRecent } from './recent';
import { refreshAfterOpen } from './refresh';
import { takeStartReads } from './startReads';

const own = windowPart(
  // An open started later has the last word.
  () => ({ label: 'main', opens: latest() }),
  (o) => o.opens.drop(),
);

/** This window's label (`main` until start-up has read it). */
export const windowName = (): string => own().label;

export function setWindowName(name: string): void {
  own().label = name;
}

/** Where this window remembers its last repository. */
export const lastRepoKey = (): string => `corvalent-last-repo:${own().label}`;

/** The folder of the repository shown (null: none). */
export function openPath(): string | null {
  return getState().repo?.path ?? null;
}

/**
 * Shows a repository (null: none) with every field of the last one reset, and
 * its kept commit draft. A window that has drawn nothing yet draws its rows
 * first; true when it does.
 */
function showRepository(info: RepoInfo | null): boolean {
  const first = info !== null && getState().drawn === 'none';
  const patch: Partial<PageState> = {
    repo: info,
    ...repoReset(),
    ...(info ? draftOf(info.path) : {}),
    ...(first ? { drawn: 'rows' as const } : {}),
  };
  nextRepoGeneration();
  set(patch);
  return first;
}

/** The whole window, once the frame with its history list has been drawn. */
function drawAllAfterFrame(): void {
  void afterFrame().then(() =>
    // A task of its own: the reads that waited for that frame go out first.
    setTimeout(() => {
      if (getState().drawn === 'rows') set({ drawn: 'all' });
    }, 0),
  );
}

/**
 * Opens `path` in this window. `onShown` is called once its first history
 * rows have been drawn (or their read failed); it is not called when the
 * open fails.
 */
export async function openRepository(
  path: string,
  onError?: (message: string) => void,
  onShown?: () => void,
): Promise<boolean> {
  setBusy('open', true);
  const mine = own().opens.take();
  const before = openPath();
  const ahead = takeStartReads(path);
  try {
    let info;
    try {
      info = await (ahead?.open ?? api.openRepo(path));
      // The start repository's rows are drawn once with their own faces.
      if (ahead?.faces) await ahead.faces;
    } catch (e) {
      if (!mine.current()) return false;
      if (onError) onError(errorMessage(e));
      else showError(`Couldn't open ${displayPath(path)}.`, e);
      if (path !== before) {
        if (before !== null) writeKey(lastRepoKey(), before);
        else removeKey(lastRepoKey());
      }
      return false;
    }
    if (!mine.current()) return false;
    const rowsFirst = showRepository(info);
    writeKey(lastRepoKey(), info.path);
    addTab(info.path, before);
    // The first page is asked for here, before anything else, and the
    // refresh joins that read instead of asking for it again.
    const same = info.path === path;
    const firstRows = historyReads().reset(info.path, same ? ahead?.page : undefined, same ? ahead?.arrived() : undefined);
    // The sidebar and the inspector follow the history list's first frame
    // (its rows, or its placeholders while the rows are read).
    if (rowsFirst) drawAllAfterFrame();
    // The rows are drawn before anything else is read: the other replies
    // would keep the page busy rendering the rest of the window meanwhile.
    const shown = firstRows.then(afterFrame);
    if (onShown) void shown.then(onShown);
    await Promise.all([shown.then(readRecent), refreshAfterOpen(shown, info)]);
    return true;
  } finally {
    if (mine.current()) setBusy('open', false);
    // A start open that failed draws the window it stays in.
    if (getState().drawn === 'none') set({ drawn: 'all' });
  }
}

export async function closeRepository(): Promise<void> {
  showRepository(null);
  removeKey(lastRepoKey());
  void historyReads().reset(null);
  await readRecent();
}

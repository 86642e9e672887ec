// The history selection: display positions, following the selected commit
// through cache changes, and jumping to a revision.
import { api } from '../api';
import { getState, set, subscribe, type SearchState } from '../store';
import { windowPart } from '../windowState';
import { repoScope } from '../scope';
import { ensureHistoryRows, historyCache, historyStore } from './cache';
import { indexInSorted } from './window';
import { showError, showToast } from '../ui/toasts';

/** Rows are filtered: only matches are shown. */
export function isFiltered(search: SearchState): boolean {
  return search.only && search.matches !== null;
}

/** Rows are dimmed: matches exist and every row is shown. */
export function isDimmed(search: SearchState): boolean {
  return !search.only && search.matches !== null;
}

/** Number of display positions. */
export function displayCount(total: number, search: SearchState): number {
  return isFiltered(search) ? search.matches!.length : total;
}

/** The row index shown at a display position. */
export function rowAtPosition(pos: number, search: SearchState): number {
  return isFiltered(search) ? search.matches![pos] : pos;
}

/** The display position of a row index, or -1 when it is not displayed. */
export function positionOfRow(index: number, search: SearchState): number {
  return isFiltered(search) ? indexInSorted(search.matches!, index) : index;
}

/** Selects the history row at an index, with its commit when that row's page is read. */
export function selectRow(index: number): void {
  set({ selIndex: index, selOid: historyCache().rows.get(index)?.oid ?? null });
}

/** Selects the row shown at a display position. */
export function selectPosition(pos: number): void {
  selectRow(rowAtPosition(pos, getState().search));
}

// A lookup of the selected commit's row while its page is not in the cache.
const lookup = windowPart(() => ({ asking: null as { repo: string; oid: string } | null }));

async function lookUpSelected(repo: string, oid: string): Promise<void> {
  const scope = repoScope();
  const l = lookup();
  l.asking = { repo, oid };
  let at: number | null;
  try {
    at = await api.logRowOf(repo, oid);
  } catch {
    at = null;
  }
  const mine = () => l.asking?.repo === repo && l.asking.oid === oid;
  const s = getState();
  if (!mine() || !scope.current() || s.repo?.path !== repo || s.selOid !== oid) {
    if (mine()) l.asking = null;
    return;
  }
  if (typeof at === 'number' && at >= 0) {
    // Still marked as asking, so the selection change below does not ask again.
    if (at !== s.selIndex) set({ selIndex: at });
    const c = historyCache();
    if (c.repo === repo && !c.rows.has(at)) ensureHistoryRows([at]);
    if (mine()) l.asking = null;
    return;
  }
  l.asking = null;
  // The commit is gone (a reset, a checkout from outside): the top row is selected.
  selectRow(0);
}

/**
 * Keeps the selection on its commit after every cache or selection change:
 * the commit's new index when it moved, the top row when it left the log,
 * and with no commit known the one at the selected index (the last row when
 * the log shrank below it). A selected commit whose page
 * is not cached (a refresh re-reads only the visible pages) is looked up
 * instead of being replaced by whatever loads at its old index.
 */
export function followSelection(): void {
  const c = historyCache();
  const s = getState();
  if (!c.loaded || c.repo === null || c.repo !== s.repo?.path) return;
  if (s.selOid !== null) {
    const at = c.byOid.get(s.selOid);
    if (at !== undefined) {
      if (at !== s.selIndex) set({ selIndex: at });
      return;
    }
    const { asking } = lookup();
    if (!(asking?.repo === c.repo && asking.oid === s.selOid)) void lookUpSelected(c.repo, s.selOid);
    return;
  }
  if (c.total > 0 && s.selIndex >= c.total) {
    selectRow(c.total - 1);
    return;
  }
  const row = c.rows.get(s.selIndex);
  if (row) set({ selOid: row.oid });
  else if (s.selIndex < c.total) ensureHistoryRows([s.selIndex]);
}

/** Runs `followSelection` on every change of the cache or the selection; returns the remover. */
export function installSelectionFollowing(): () => void {
  const offCache = historyStore.subscribe(followSelection);
  const offState = subscribe((s, old) => {
    if (s.selIndex !== old.selIndex || s.selOid !== old.selOid || s.repo !== old.repo) followSelection();
  });
  followSelection();
  return () => {
    offCache();
    offState();
  };
}

/** Selects the row of any revision and shows History; reports revisions it cannot find. */
export async function jumpToRevision(rev: string, label = rev): Promise<void> {
  const scope = repoScope();
  const repo = scope.path;
  if (!repo) return;
  let index = historyCache().repo === repo ? historyCache().byOid.get(rev) : undefined;
  if (index === undefined) {
    let reply: number | null;
    try {
      reply = await api.logRowOf(repo, rev);
    } catch (e) {
      if (scope.current()) showError(`Couldn't find ${label}.`, e);
      return;
    }
    if (!scope.current()) return;
    if (reply === null || reply === undefined) {
      showToast('info', `${label} isn't in this repository's history.`);
      return;
    }
    index = reply;
  }
  const { search } = getState();
  if (isFiltered(search) && indexInSorted(search.matches!, index) < 0) {
    set({ search: { ...search, only: false } });
  }
  set({ tab: 'history' });
  selectRow(index);
}

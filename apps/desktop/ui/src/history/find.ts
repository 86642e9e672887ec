// History search: the find bar's state, its debounced search and stepping through matches.
import { api } from '../api';
import { getState, initialSearch, set, type SearchState } from '../store';
import { selectRow } from './selection';
import { repoScope } from '../scope';
import { both, latest } from '../latest';
import { showError } from '../ui/toasts';
import type { LogFilter } from '../types';
import { windowPart } from '../windowState';

export const FIND_DELAY_MS = 180;
export const FIND_FIELD_ID = 'find-text';
export const HISTORY_LIST_ID = 'history-list';

const finding = windowPart(
  () => ({
    timer: null as ReturnType<typeof setTimeout> | null,
    // Only the newest search's reply is shown; closing the bar drops it too.
    searches: latest(),
  }),
  (f) => {
    if (f.timer !== null) clearTimeout(f.timer);
    f.searches.drop();
  },
);

function patchSearch(patch: Partial<SearchState>): void {
  set((s) => ({ search: { ...s.search, ...patch } }));
}

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 0);
}

const blank = (v: string | null | undefined) => !v || v.trim() === '';

export function isEmptyFilter(f: Partial<LogFilter>): boolean {
  return blank(f.text) && blank(f.author) && blank(f.path) && f.since == null && f.until == null;
}

/** The request form: text fields trimmed, null when blank. */
export function logFilter(f: Partial<LogFilter>): LogFilter {
  const text = (v: string | null | undefined) => (blank(v) ? null : v!.trim());
  return {
    text: text(f.text),
    author: text(f.author),
    path: text(f.path),
    since: f.since ?? null,
    until: f.until ?? null,
  };
}

export function openFind(): void {
  set((s) => ({
    tab: 'history',
    search: { ...s.search, open: true },
    palette: false,
    sheet: null,
  }));
  nextFrame(() => document.getElementById(FIND_FIELD_ID)?.focus());
}

export function closeFind(): void {
  const f = finding();
  if (f.timer !== null) clearTimeout(f.timer);
  f.timer = null;
  f.searches.drop();
  // A search still running is stopped: its git needn't run on for a reply no one reads.
  if (getState().search.busy) void api.logSearchEnd().catch(() => {});
  set({ search: initialSearch() });
  nextFrame(() => document.getElementById(HISTORY_LIST_ID)?.focus({ preventScroll: true }));
}

export function setFindFilter(changes: Partial<LogFilter>): void {
  patchSearch({ filter: { ...getState().search.filter, ...changes } });
  const f = finding();
  if (f.timer !== null) clearTimeout(f.timer);
  f.timer = setTimeout(() => {
    f.timer = null;
    void runSearch();
  }, FIND_DELAY_MS);
}

export async function runSearch(): Promise<void> {
  const mine = finding().searches.take();
  const scope = repoScope();
  const { search } = getState();
  if (scope.path === null || isEmptyFilter(search.filter)) {
    patchSearch({ matches: null, busy: false });
    return;
  }
  patchSearch({ busy: true });
  // The reply belongs to the search it answers, in the repository it was made for.
  const reply = both(mine, scope);
  let matches: number[];
  try {
    matches = await api.logSearch(scope.path, logFilter(search.filter));
  } catch (e) {
    if (!reply.current()) return;
    patchSearch({ busy: false });
    showError("Couldn't search the history.", e);
    return;
  }
  if (!reply.current()) return;
  patchSearch({ matches, busy: false });
  if (matches.length > 0 && !matches.includes(getState().selIndex)) selectRow(matches[0]);
}

export function setOnlyMatches(on: boolean): void {
  patchSearch({ only: on });
}

export function stepMatch(direction: 1 | -1): void {
  const { matches } = getState().search;
  if (!matches || matches.length === 0) return;
  const sel = getState().selIndex;
  let to: number | undefined;
  if (direction > 0) to = matches.find((m) => m > sel) ?? matches[0];
  else to = [...matches].reverse().find((m) => m < sel) ?? matches[matches.length - 1];
  selectRow(to);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD" of the local calendar date, or "" for none. */
export function dateFieldValue(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return '';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** Local midnight (or 23:59:59 with `endOfDay`) of a "YYYY-MM-DD" value, in Unix seconds. */
export function dateFieldSeconds(value: string, endOfDay: boolean): number | null {
  const m = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(value.trim());
  if (!m) return null;
  const d = endOfDay
    ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 23, 59, 59)
    : new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 0, 0, 0);
  const t = d.getTime();
  return Number.isNaN(t) ? null : Math.floor(t / 1000);
}

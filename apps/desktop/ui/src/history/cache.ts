// The open repository's history, read in pages of 200 rows as views ask for them.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { api } from '../api';
import { showError } from '../ui/toasts';
import { repoScope } from '../scope';
import { both, latest, type Latest, type Ticket } from '../latest';
import { hostUnreachable, unreachable } from '../page/reach';
import { provideHistory } from '../page/features';
import { windowPart } from '../windowState';
import type { LogPage, LogRow } from '../types';

export const PAGE = 200;

export interface HistoryCache {
  repo: string | null;
  loaded: boolean;
  total: number;
  maxLanes: number;
  rows: Map<number, LogRow>;
  byOid: Map<string, number>;
  version: number;
}

const empty = (repo: string | null): HistoryCache => ({
  repo,
  loaded: false,
  total: 0,
  maxLanes: 1,
  rows: new Map(),
  byOid: new Map(),
  version: 0,
});

export const historyStore = createStore<HistoryCache>(() => empty(null));

export function historyCache(): HistoryCache {
  return historyStore.getState();
}

export function useHistory<T>(selector: (c: HistoryCache) => T): T {
  return useStore(historyStore, selector);
}

interface Reads {
  loaded: Set<number>;
  loading: Set<number>;
  /** Page loads and reloads not yet settled, so a caller can wait for the rows already asked for. */
  inFlight: Set<Promise<void>>;
  /** A reset or a reload starts a new round: replies of an earlier one are dropped. */
  rounds: Latest;
  visible: [number, number];
  /** The first page already asked for, taken by the reset's own read of page 0. */
  firstPage: Promise<LogPage> | undefined;
}

/** This window's history reads; a fresh window starts with no history. */
const reads = windowPart<Reads>(
  () => ({
    loaded: new Set(),
    loading: new Set(),
    inFlight: new Set(),
    rounds: latest(),
    visible: [0, PAGE],
    firstPage: undefined,
  }),
  (r) => {
    r.rounds.drop();
    historyStore.setState(empty(null), true);
  },
);

function pagesOf(start: number, end: number): number[] {
  const first = Math.floor(start / PAGE);
  const last = Math.floor(Math.max(start, end - 1) / PAGE);
  const out: number[] = [];
  for (let n = first; n <= last; n++) out.push(n);
  return out;
}

function withPage(c: HistoryCache, page: LogPage, version: number): HistoryCache {
  const rows = new Map(c.rows);
  const byOid = new Map(c.byOid);
  page.rows.forEach((row, i) => {
    rows.set(page.offset + i, row);
    byOid.set(row.oid, page.offset + i);
  });
  return {
    repo: c.repo,
    loaded: true,
    total: page.total,
    maxLanes: Math.max(1, page.maxLanes),
    rows,
    byOid,
    version,
  };
}

/** A new round: every reply still outstanding is dropped, and nothing counts as loading. */
function nextRound(): Ticket {
  const r = reads();
  const mine = r.rounds.take();
  r.loading.clear();
  return mine;
}

function track(load: Promise<void>): Promise<void> {
  const { inFlight } = reads();
  inFlight.add(load);
  void load.finally(() => inFlight.delete(load));
  return load;
}

async function loadPage(n: number): Promise<void> {
  const repo = historyCache().repo;
  if (repo === null) return;
  const r = reads();
  const mine = r.rounds.join();
  const shown = both(mine, repoScope());
  r.loading.add(n);
  try {
    const ahead = n === 0 ? r.firstPage : undefined;
    r.firstPage = undefined;
    const page = await (ahead ?? api.logPage(repo, n * PAGE, PAGE));
    if (!shown.current()) return;
    const c = historyCache();
    historyStore.setState(withPage(c, page, c.version + 1), true);
    r.loaded.add(n);
  } catch (e) {
    if (mine.current()) historyFailed(repo, e);
  } finally {
    if (mine.current()) r.loading.delete(n);
  }
}

/** A failed history read: an unreachable host is its standing notice, anything else a toast. */
function historyFailed(repo: string, e: unknown): void {
  if (unreachable(repo, e)) hostUnreachable(repo);
  else showError("Couldn't read the history.", e, { read: true });
}

function loadMissing(pages: Iterable<number>): void {
  const r = reads();
  for (const n of pages) {
    if (!r.loaded.has(n) && !r.loading.has(n)) void track(loadPage(n));
  }
}

/**
 * Starts the history of `repo` afresh; `first` is its first page when it was
 * asked for already (the start repository's, read ahead), and `arrived` that
 * page when it is already here: it is stored at once, so that whatever is
 * drawn with the reset draws its rows too. Resolves once that page is
 * stored, or its read failed or was dropped.
 */
export function resetHistory(repo: string | null, first?: Promise<LogPage>, arrived?: LogPage): Promise<void> {
  nextRound();
  const r = reads();
  r.loaded.clear();
  r.visible = [0, PAGE];
  if (repo !== null && arrived) {
    historyStore.setState(withPage(empty(repo), arrived, 1), true);
    r.loaded.add(0);
    return Promise.resolve();
  }
  historyStore.setState(empty(repo), true);
  if (repo === null) return Promise.resolve();
  r.firstPage = first;
  const read = track(loadPage(0));
  r.firstPage = undefined;
  return read;
}

export function ensureHistoryRange(start: number, end: number): void {
  reads().visible = [start, end];
  loadMissing(pagesOf(start, end));
}

export function ensureHistoryRows(indexes: number[]): void {
  loadMissing(new Set(indexes.map((i) => Math.floor(i / PAGE))));
}

/**
 * Waits for the history reads in flight (the first page a reset asked for):
 * a refresh right after opening joins that read instead of asking again.
 */
export async function historyLoads(): Promise<void> {
  await Promise.all([...reads().inFlight]);
}

export function reloadHistory(): Promise<void> {
  return track(reloadVisible());
}

async function reloadVisible(): Promise<void> {
  const before = historyCache();
  const repo = before.repo;
  if (repo === null) return;
  const mine = nextRound();
  const shown = both(mine, repoScope());
  const r = reads();
  const [start, end] = r.visible;
  const pages = pagesOf(start, end);
  for (const n of pages) r.loading.add(n);
  let replies: LogPage[];
  try {
    replies = await Promise.all(pages.map((n) => api.logPage(repo, n * PAGE, PAGE)));
  } catch (e) {
    if (mine.current()) {
      for (const n of pages) r.loading.delete(n);
      historyFailed(repo, e);
    }
    return;
  }
  if (!shown.current()) return;
  let fresh: HistoryCache = { ...empty(repo), version: historyCache().version };
  for (const page of replies) fresh = withPage(fresh, page, fresh.version);
  fresh.version = historyCache().version + 1;
  historyStore.setState(fresh, true);
  r.loaded.clear();
  for (const n of pages) r.loaded.add(n);
  r.loading.clear();
  ensureHistoryRange(start, end);
}

/** The remembered visible range (for tests and the history view). */
export function visibleRange(): [number, number] {
  return reads().visible;
}

// Opening and refreshing a repository read the history through these.
provideHistory({ reset: resetHistory, reload: reloadHistory, loads: historyLoads });

// What the page's flow takes from the features above it. The page imports no
// feature: each puts its part in place as it loads (the history its reads, the
// commit box each repository's kept draft), and until one has the page goes on
// without it.
import type { LogPage } from '../types';
import type { ViewFields } from '../store';

/** The history's reads, as opening and refreshing a repository use them. */
export interface HistoryReads {
  /**
   * Starts the history of `repo` afresh (null: none); `first` is its first
   * page when it was asked for already, `arrived` that page when it is here.
   * Resolves once that page is stored, or its read failed or was dropped.
   */
  reset(repo: string | null, first?: Promise<LogPage>, arrived?: LogPage): Promise<void>;
  /** Reads the pages shown again. */
  reload(): Promise<void>;
  /** Waits for the reads in flight. */
  loads(): Promise<void>;
}

const none: HistoryReads = {
  reset: () => Promise.resolve(),
  reload: () => Promise.resolve(),
  loads: () => Promise.resolve(),
};

let providedHistory: HistoryReads = none;
let keptDraft: (path: string) => Partial<Pick<ViewFields, 'draft' | 'amend'>> = () => ({});

/** Puts the history's reads in place (the history does, as it loads). */
export function provideHistory(reads: HistoryReads): void {
  providedHistory = reads;
}

/** The history's reads. */
export function historyReads(): HistoryReads {
  return providedHistory;
}

/** Puts in place the reader of a repository's kept commit draft (the commit box does, as it loads). */
export function provideKeptDraft(read: (path: string) => Pick<ViewFields, 'draft' | 'amend'>): void {
  keptDraft = read;
}

/** The commit draft kept for a repository, for when it is shown (nothing when none is kept). */
export function draftOf(path: string): Partial<Pick<ViewFields, 'draft' | 'amend'>> {
  return keptDraft(path);
}

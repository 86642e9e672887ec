// Which repository a call belongs to. Every reply written to the page state
// after an await goes through the scope taken when the call was made, so a
// reply for a repository the user has left (or opened afresh since) is dropped.
import { getState, set, type PageState } from './store';
import { latest } from './latest';
import { windowPart } from './windowState';

// Every opening or closing of a repository starts a new round.
const openings = windowPart(latest, (o) => o.drop());

export interface RepoScope {
  /** The repository open when the scope was taken (null: none). */
  readonly path: string | null;
  /** True while the same opening of the same repository is shown. */
  current(): boolean;
  /** Merges the patch only while current; tells whether it did. */
  set(patch: Partial<PageState> | ((s: PageState) => Partial<PageState>)): boolean;
}

/** The scope of the repository open now. */
export function repoScope(): RepoScope {
  const path = getState().repo?.path ?? null;
  const opening = openings().join();
  const current = () => opening.current() && (getState().repo?.path ?? null) === path;
  return {
    path,
    current,
    set(patch) {
      if (!current()) return false;
      set(patch);
      return true;
    },
  };
}

/** Every scope taken so far stops being current (a repository was opened or closed). */
export function nextRepoGeneration(): void {
  openings().drop();
}

// Each repository's commit draft (the message and the amend toggle), kept in
// this window's session storage: it outlives a switch to another tab and a
// reload of the page, and goes with the program. A draft is dropped once it
// is committed (the box is emptied) or the user empties it.
import { getState, set, subscribe, type PageState } from '../store';
import { readKey, removeKey, writeKey } from '../storage';
import { provideKeptDraft } from '../page/features';

export interface Draft {
  draft: string;
  amend: boolean;
}

const key = (path: string) => `corvalent-draft:${path}`;

/** The draft kept for a repository, or an empty one. */
export function storedDraft(path: string): Draft {
  const text = readKey(key(path), 'session');
  if (text !== null) {
    try {
      const value = JSON.parse(text) as Partial<Draft> | null;
      if (value && typeof value === 'object') {
        return { draft: typeof value.draft === 'string' ? value.draft : '', amend: value.amend === true };
      }
    } catch {
      // An unreadable entry is no draft.
    }
  }
  return { draft: '', amend: false };
}

function keep(path: string, d: Draft): void {
  if (d.draft === '' && !d.amend) removeKey(key(path), 'session');
  else writeKey(key(path), JSON.stringify({ draft: d.draft, amend: d.amend }), 'session');
}

/**
 * Writes the shown repository's draft whenever it changes. The draft shown
 * always belongs to the repository shown: an open puts both in place in one
 * change (with the new repository's kept draft). Returns the removal.
 */
export function installDrafts(): () => void {
  let last: Pick<PageState, 'repo' | 'draft' | 'amend'> | null = null;
  return subscribe((s) => {
    const path = s.repo?.path;
    if (last && last.repo?.path === path && last.draft === s.draft && last.amend === s.amend) return;
    const same = last?.repo?.path === path;
    last = { repo: s.repo, draft: s.draft, amend: s.amend };
    // A new repository's first state is its kept draft: nothing to write.
    if (path === undefined || !same) return;
    keep(path, s);
  });
}

/**
 * Drops a repository's draft once `message` was committed from it while the
 * window had moved on (another tab, or the tab opened afresh): a draft since
 * rewritten is the user's new one and stays.
 */
export function dropCommitted(path: string, message: string): void {
  const s = getState();
  if (s.repo?.path === path) {
    if (s.draft === message) set({ draft: '', amend: false });
    return;
  }
  if (storedDraft(path).draft === message) removeKey(key(path), 'session');
}

// A repository opens with its kept draft.
provideKeptDraft(storedDraft);

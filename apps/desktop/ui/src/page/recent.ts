// The recent repositories the window lists, read at start and after every
// open or close.
import { api } from '../api';
import { set } from '../store';

let recentAsked = 0;
let recentStored = 0;

/** Reads the recent list; a reply older than one already stored is dropped (a failure keeps the list). */
export async function readRecent(): Promise<void> {
  const seq = ++recentAsked;
  try {
    const recent = await api.recentRepos();
    if (seq < recentStored) return;
    recentStored = seq;
    set({ recent });
  } catch {
    // Keep the list.
  }
}

/** Forgets the reads under way (tests only). */
export function resetRecent(): void {
  recentAsked = 0;
  recentStored = 0;
}

// The recent repositories the window lists, read at start and after every
// open or close.
import { api } from '../api';
import { latest } from '../latest';
import { set } from '../store';

const recentReads = latest();

/** Reads the recent list; a reply older than one already stored is dropped (a failure keeps the list). */
export async function readRecent(): Promise<void> {
  const mine = recentReads.take();
  try {
    const recent = await api.recentRepos();
    if (!recentReads.keep(mine)) return;
    set({ recent });
  } catch {
    // Keep the list.
  }
}

/** Forgets the reads under way (tests only). */
export function resetRecent(): void {
  recentReads.drop();
}

// The recent repositories the window lists, read at start and after every
// open or close.
import { api } from '../api';
import { latest } from '../latest';
import { set } from '../store';
import { windowPart } from '../windowState';

const recentReads = windowPart(latest, (reads) => reads.drop());

/** Reads the recent list; a reply older than one already stored is dropped (a failure keeps the list). */
export async function readRecent(): Promise<void> {
  const reads = recentReads();
  const mine = reads.take();
  try {
    const recent = await api.recentRepos();
    if (!reads.keep(mine)) return;
    set({ recent });
  } catch {
    // Keep the list.
  }
}

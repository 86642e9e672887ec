// What lies over the views: sheets, the palette, the context menu and the
// confirmation; also the selected history row and the view tab.
import { pathName, type PathName } from '../types';
import { getState, set, type Answer, type Ask, type PageState, type SheetName, type Tab } from '../store';
import { historyCache } from '../history/cache';
import { openPath } from './repository';

export function openSheet(sheet: SheetName): void {
  set({ sheet, palette: false, menu: null });
}

export function closeAll(): void {
  set({ palette: false, sheet: null, menu: null, ask: null });
}

export function openPalette(mode: 'commands' | 'repos'): void {
  set({ palette: true, paletteMode: mode, sheet: null, menu: null });
}

/** The Blame or History sheet of a file, named by its text or by a record carrying its bytes. */
export function openFileSheet(name: string | PathName, mode: 'blame' | 'history', rev: string | null): void {
  const file = pathName(typeof name === 'string' ? { path: name } : name);
  set({ sheet: 'file', fileSheet: { ...file, mode, rev }, palette: false, menu: null });
}

export function openRebaseSheet(base: string): void {
  set({ sheet: 'rebase', rebaseBase: base, palette: false, menu: null });
}

export function openTagSheet(oid: string): void {
  set({ sheet: 'tag', tagTarget: { oid, short: oid.slice(0, 7) }, palette: false, menu: null });
}

export function openNewWorktreeSheet(choices: PageState['newWorktree'] = { source: 'newBranch' }): void {
  set({ sheet: 'newWorktree', newWorktree: choices, palette: false, menu: null });
}

/** Asks the user; the question belongs to the repository open now. */
export function askConfirm(ask: Omit<Ask, 'repo'>): void {
  set({ ask: { ...ask, repo: openPath() }, menu: null, palette: false });
}

/** Runs an answer, unless another repository has been opened since the question. */
export function answerAsk(answer: Answer): void {
  const ask = getState().ask;
  set({ ask: null });
  if (ask && ask.repo !== undefined && ask.repo !== openPath()) return;
  answer.run();
}

export function selectRow(index: number): void {
  set({ selIndex: index, selOid: historyCache().rows.get(index)?.oid ?? null });
}

export function setTab(tab: Tab): void {
  set({ tab });
}

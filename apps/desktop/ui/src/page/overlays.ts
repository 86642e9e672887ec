// Opening and closing what lies over the views: the sheets and the palette,
// each of which takes the context menu away.
import { pathName, type PathName } from '../types';
import { set, type PageState, type SheetName } from '../store';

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

// Opening, switching and closing the palette.
import { openPalette } from '../frame';
import { getState, set } from '../store';
import type { PaletteMode } from './entries';

/** Closes the palette when it is open in this mode, else opens it in this mode. */
export function togglePalette(mode: PaletteMode): void {
  const s = getState();
  if (s.palette && s.paletteMode === mode) closePalette();
  else openPalette(mode);
}

export function closePalette(): void {
  set({ palette: false });
}

/** Row heights of the list, in pixels: a group heading and an entry. */
export const GROUP_H = 26;
export const ITEM_H = 32;
/** Rows drawn above and below the visible part. */
const OVERSCAN = 6;

export type Row = { kind: 'group'; text: string; top: number } | { kind: 'item'; index: number; top: number };

/** The list's rows: a heading before each entry whose group differs from the one before it. */
export function layoutRows(groups: string[]): { rows: Row[]; height: number; itemRow: Int32Array } {
  const rows: Row[] = [];
  const itemRow = new Int32Array(groups.length);
  let top = 0;
  for (let i = 0; i < groups.length; i++) {
    if (i === 0 || groups[i] !== groups[i - 1]) {
      rows.push({ kind: 'group', text: groups[i], top });
      top += GROUP_H;
    }
    itemRow[i] = rows.length;
    rows.push({ kind: 'item', index: i, top });
    top += ITEM_H;
  }
  return { rows, height: top, itemRow };
}

/** The first and one-past-last rows that meet the visible band [scrollTop, scrollTop + viewport). */
export function visibleRange(rows: Row[], scrollTop: number, viewport: number): [number, number] {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const r = rows[mid];
    const bottom = r.top + (r.kind === 'group' ? GROUP_H : ITEM_H);
    if (bottom <= scrollTop) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < rows.length && rows[end].top < scrollTop + viewport) end++;
  return [Math.max(0, lo - OVERSCAN), Math.min(rows.length, end + OVERSCAN)];
}

/** The scroll position that shows an entry, its heading too when the heading is right above it. */
export function scrollToShow(rows: Row[], row: number, scrollTop: number, viewport: number): number {
  const r = rows[row];
  const above = row > 0 && rows[row - 1].kind === 'group' ? rows[row - 1].top : r.top;
  const bottom = r.top + ITEM_H;
  if (above < scrollTop) return above;
  if (bottom > scrollTop + viewport) return bottom - viewport;
  return scrollTop;
}

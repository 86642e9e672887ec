// Opening, switching and closing the palette, and the layout of its list.
import { openPalette } from '../page/overlays';
import { getState, set } from '../store';
import type { PaletteMode } from './entries';
import { rowsInBand } from '../ui/windowing';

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

/**
 * The list's rows in typed arrays (tens of thousands of them): a heading
 * before each entry whose group differs from the one before it. `item` is
 * the entry of a row, or -1 for a heading (whose group is that of the entry
 * after it).
 */
export interface ListLayout {
  rows: number;
  /** Each row's top, then the list's end. */
  top: Float64Array;
  item: Int32Array;
  itemRow: Int32Array;
  height: number;
}

export function layoutRows(count: number, groupOf: (i: number) => string): ListLayout {
  // Each row's top, then the list's end.
  const top = new Float64Array(count * 2 + 1);
  const item = new Int32Array(count * 2);
  const itemRow = new Int32Array(count);
  let rows = 0;
  let y = 0;
  let last: string | null = null;
  for (let i = 0; i < count; i++) {
    const g = groupOf(i);
    if (g !== last) {
      top[rows] = y;
      item[rows++] = -1;
      y += GROUP_H;
      last = g;
    }
    top[rows] = y;
    item[rows] = i;
    itemRow[i] = rows++;
    y += ITEM_H;
  }
  top[rows] = y;
  return { rows, top, item, itemRow, height: y };
}

/** The heading texts in list order. */
export function headings(layout: ListLayout, groupOf: (i: number) => string): string[] {
  const out: string[] = [];
  for (let r = 0; r < layout.rows; r++) if (layout.item[r] < 0) out.push(groupOf(layout.item[r + 1]));
  return out;
}

/** The first and one-past-last rows that meet the band [scrollTop, scrollTop + viewport), with some spare. */
export function visibleRange(l: ListLayout, scrollTop: number, viewport: number): [number, number] {
  return rowsInBand(l.top, l.rows, scrollTop, scrollTop + viewport, OVERSCAN);
}

/** The scroll position that shows a row, its heading too when the heading is right above it. */
export function scrollToShow(l: ListLayout, row: number, scrollTop: number, viewport: number): number {
  const above = row > 0 && l.item[row - 1] < 0 ? l.top[row - 1] : l.top[row];
  const bottom = l.top[row] + ITEM_H;
  if (above < scrollTop) return above;
  if (bottom > scrollTop + viewport) return bottom - viewport;
  return scrollTop;
}

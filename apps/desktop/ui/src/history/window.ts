// Row-window arithmetic of the history list, kept free of the DOM.
//
// Web views cap an element's height (WebKitGTK stops at 33,554,428 px), so a
// long log cannot reserve 30 px per row. Below HEIGHT_CAP the list is its
// natural height and scroll offsets are display offsets. Above it the list is
// HEIGHT_CAP tall and the part of the scroll offset inside the list is
// stretched proportionally onto display positions, so the whole range, the
// last row included, stays reachable. Rendered rows stay 30 px apart; the
// rendered block is placed where the display offset puts it in the viewport.
import { rowsInView } from '../ui/windowing';

export const ROW_H = 30;
export const OVERSCAN = 12;
export const HEIGHT_CAP = 2 ** 24;

export interface ListGeometry {
  /** Display positions in the list. */
  count: number;
  /** Offset of the list's top in the scroll content (header, find bar, uncommitted row). */
  start: number;
  /** Height of the sticky part at the top (find bar and header). */
  head: number;
  /** Height of the scrolling view. */
  viewHeight: number;
}

export interface RowWindow {
  first: number;
  end: number;
  /** Top of the rendered block, from the top of the list element. */
  top: number;
  /** Height the list element reserves. */
  height: number;
}

export function listHeight(count: number): number {
  return Math.min(Math.max(0, count) * ROW_H, HEIGHT_CAP);
}

/** Display pixels per scroll pixel inside the list: 1 unless the list is capped. */
export function scrollScale(g: ListGeometry): number {
  const natural = Math.max(0, g.count) * ROW_H;
  const height = listHeight(g.count);
  if (natural <= height || height <= g.viewHeight) return 1;
  return (natural - g.viewHeight) / (height - g.viewHeight);
}

/** The display offset a scroll offset stands for. */
export function toDisplay(scroll: number, g: ListGeometry): number {
  const k = scrollScale(g);
  if (k === 1 || scroll <= g.start) return scroll;
  return g.start + (scroll - g.start) * k;
}

/** The scroll offset that shows a display offset (the inverse of `toDisplay`). */
export function toScroll(display: number, g: ListGeometry): number {
  const k = scrollScale(g);
  if (k === 1 || display <= g.start) return display;
  return g.start + (display - g.start) / k;
}

/** The largest scroll offset of the view. */
export function maxScroll(g: ListGeometry): number {
  return Math.max(0, g.start + listHeight(g.count) - g.viewHeight);
}

/** The display positions rendered for a scroll offset: the visible ones and 12 on each side. */
export function rowWindow(scroll: number, g: ListGeometry): RowWindow {
  const shown = toDisplay(scroll, g);
  const [first, end] = rowsInView(shown - g.start, g.viewHeight, ROW_H, g.count, OVERSCAN);
  return { first, end, top: first * ROW_H + (scroll - shown), height: listHeight(g.count) };
}

/**
 * The scroll offset that brings display position `pos` fully into view below
 * the sticky head, or null when it is already in view.
 */
export function scrollToReveal(pos: number, scroll: number, g: ListGeometry): number | null {
  const y = g.start + pos * ROW_H;
  const shown = toDisplay(scroll, g);
  let target: number;
  // Rounding towards the row keeps it whole in view when one scroll pixel is several display pixels.
  if (y < shown + g.head) target = Math.floor(toScroll(y - g.head, g));
  else if (y + ROW_H > shown + g.viewHeight) target = Math.ceil(toScroll(y + ROW_H - g.viewHeight, g));
  else return null;
  return Math.max(0, Math.min(maxScroll(g), target));
}

/** Rows a PageUp or PageDown moves. */
export function pageRows(viewHeight: number): number {
  return Math.max(1, Math.floor(viewHeight / ROW_H) - 1);
}

/** The display position a key moves the selection to, or null for a key the list ignores. */
export function keyTarget(key: string, pos: number, count: number, page: number): number | null {
  if (count <= 0) return null;
  let to: number;
  switch (key) {
    case 'ArrowDown':
    case 'j':
      to = pos + 1;
      break;
    case 'ArrowUp':
    case 'k':
      to = pos - 1;
      break;
    case 'PageDown':
      to = pos + page;
      break;
    case 'PageUp':
      to = pos - page;
      break;
    case 'Home':
      to = 0;
      break;
    case 'End':
      to = count - 1;
      break;
    default:
      return null;
  }
  return Math.max(0, Math.min(count - 1, to));
}

/** Index of `value` in an ascending list, or -1. */
export function indexInSorted(list: readonly number[], value: number): number {
  let lo = 0;
  let hi = list.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] === value) return mid;
    if (list[mid] < value) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

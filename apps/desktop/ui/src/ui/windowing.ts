// Which rows of a long list are drawn: those in view and a few on each side.
// Lists keep the whole height reserved and draw only this range.
import { useLayoutEffect, useState, type RefObject } from 'react';

/**
 * Rows `[first, end)` of `count` rows, each `rowHeight` tall, that meet a
 * view `viewHeight` tall whose top is `scroll` pixels below the list's top
 * (negative: the list starts lower in the view), widened by `overscan` rows.
 */
export function rowsInView(
  scroll: number,
  viewHeight: number,
  rowHeight: number,
  count: number,
  overscan: number,
): [number, number] {
  const n = Math.max(0, count);
  const first = Math.max(0, Math.min(n, Math.floor(scroll / rowHeight) - overscan));
  const end = Math.max(first, Math.min(n, Math.ceil((scroll + viewHeight) / rowHeight) + overscan));
  return [first, end];
}

/**
 * Rows `[first, end)` of rows of any height that meet the band `[top, bottom)`,
 * widened by `overscan` rows. `tops` holds each row's top in ascending order
 * and, last, the list's end; at least one row is drawn while there are any.
 */
export function rowsInBand(tops: ArrayLike<number>, rows: number, top: number, bottom: number, overscan: number): [number, number] {
  let lo = 0;
  let hi = rows;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] <= top) lo = mid + 1;
    else hi = mid;
  }
  const from = Math.min(lo, Math.max(0, rows - 1));
  let to = from;
  while (to < rows && tops[to] < bottom) to++;
  to = Math.max(to, Math.min(rows, from + 1));
  return [Math.max(0, from - overscan), Math.min(rows, to + overscan)];
}

/**
 * The client height of `box`, followed after layout while `on` (0 until it
 * is known), so that drawing a window of rows need not lay the page out first.
 */
export function useViewHeight(box: RefObject<HTMLElement | null>, on: boolean): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!on || !el || typeof ResizeObserver !== 'function') return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [box, on]);
  return height;
}

/**
 * True while a list sits in a hidden view. It has no box there: what it
 * would measure (no width, no view) says nothing of how it is drawn when
 * shown again, so the last measures are kept.
 */
export function inHiddenView(el: HTMLElement): boolean {
  return el.closest('[hidden]') !== null;
}

/** The nearest ancestor that scrolls vertically. */
export function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

/** The visible part of `root` in its own coordinates, followed on scroll and resize while `on`. */
export function useVisibleBand(root: RefObject<HTMLDivElement | null>, on: boolean): { top: number; bottom: number; width: number } {
  const [view, setView] = useState({ top: 0, bottom: 1000, width: 0 });
  useLayoutEffect(() => {
    const el = root.current;
    if (!on || !el) return;
    const box = scrollParent(el);
    let frame = 0;
    const read = () => {
      frame = 0;
      if (inHiddenView(el)) return;
      const r = el.getBoundingClientRect();
      const top = box ? box.getBoundingClientRect().top - r.top : -r.top;
      const height = box ? box.clientHeight : window.innerHeight;
      setView((v) => {
        const next = { top, bottom: top + (height || 1000), width: el.clientWidth };
        return v.top === next.top && v.bottom === next.bottom && v.width === next.width ? v : next;
      });
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    const target: HTMLElement | Window = box ?? window;
    target.addEventListener('scroll', later, { passive: true });
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(later) : null;
    ro?.observe(el);
    if (box) ro?.observe(box);
    return () => {
      target.removeEventListener('scroll', later);
      ro?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [root, on]);
  return view;
}

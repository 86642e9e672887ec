import { describe, expect, it } from 'vitest';
import {
  HEIGHT_CAP,
  ROW_H,
  keyTarget,
  maxScroll,
  pageRows,
  rowWindow,
  scrollToReveal,
  toDisplay,
  type ListGeometry,
} from './window';

const geo = (count: number, over: Partial<ListGeometry> = {}): ListGeometry => ({
  count,
  start: 60,
  head: 30,
  viewHeight: 600,
  ...over,
});

describe('row window', () => {
  it.each([
    { name: 'top of a short log', count: 50, scroll: 0, first: 0, end: 30, top: 0 },
    { name: 'empty log', count: 0, scroll: 0, first: 0, end: 0, top: 0 },
    { name: 'fewer rows than the view', count: 5, scroll: 0, first: 0, end: 5, top: 0 },
    // (3060 - 60) / 30 = 100 → first 88; (3060 + 600 - 60) / 30 = 120 → end 132.
    { name: 'middle', count: 10_000, scroll: 3060, first: 88, end: 132, top: 88 * 30 },
    { name: 'bottom clamps end to the count', count: 100, scroll: maxScroll(geo(100)), first: 68, end: 100, top: 68 * 30 },
    { name: 'a start below the head leaves room', count: 1000, scroll: 0, over: { start: 120 }, first: 0, end: 28, top: 0 },
  ])('$name', ({ count, scroll, over, first, end, top }) => {
    const w = rowWindow(scroll, geo(count, over));
    expect([w.first, w.end, w.top]).toEqual([first, end, top]);
    expect(w.height).toBe(count * ROW_H);
  });

  it('reaches the last row of a 2,000,000-row log, which the natural height would put beyond the cap', () => {
    const g = geo(2_000_000);
    expect(rowWindow(0, g).height).toBe(HEIGHT_CAP);
    const bottom = maxScroll(g);
    expect(bottom).toBe(60 + HEIGHT_CAP - 600);
    const w = rowWindow(bottom, g);
    expect(w.end).toBe(2_000_000);
    // The last row's bottom meets the view's bottom; rows stay 30 px apart.
    const lastTop = w.top + (2_000_000 - 1 - w.first) * ROW_H;
    expect(60 + lastTop + ROW_H - bottom).toBeCloseTo(600, 6);
    expect(w.end - w.first).toBeLessThanOrEqual(Math.ceil(600 / ROW_H) + 24 + 1);
    // Every part of the scroll range keeps the rendered rows around the view.
    for (const s of [0, 50, 61, 1e6, 8e6, bottom - 1]) {
      const x = rowWindow(s, g);
      const top = 60 + x.top - s; // first rendered row, from the top of the view
      expect(top).toBeLessThanOrEqual(Math.max(0, 60 - s));
      expect(top + (x.end - x.first) * ROW_H).toBeGreaterThanOrEqual(x.end === g.count ? 600 - 1e-6 : 600);
    }
    expect(toDisplay(bottom, g)).toBeCloseTo(60 + 2_000_000 * ROW_H - 600, 3);
  });

  it('End on a 2,000,000-row log selects the last row and scrolls it fully into view', () => {
    const g = geo(2_000_000);
    const pos = keyTarget('End', 5, g.count, pageRows(g.viewHeight));
    expect(pos).toBe(1_999_999);
    const target = scrollToReveal(pos!, 0, g)!;
    expect(target).toBeLessThanOrEqual(maxScroll(g));
    const w = rowWindow(target, g);
    expect(w.first).toBeLessThanOrEqual(pos!);
    expect(w.end).toBeGreaterThan(pos!);
    const y = 60 + w.top + (pos! - w.first) * ROW_H - target; // in the view
    expect(y).toBeGreaterThanOrEqual(30);
    expect(y + ROW_H).toBeLessThanOrEqual(600 + 1e-6);
    // A jump to a row in the middle lands it below the sticky head.
    const mid = scrollToReveal(700_000, target, g)!;
    const m = rowWindow(mid, g);
    const my = 60 + m.top + (700_000 - m.first) * ROW_H - mid;
    expect(my).toBeGreaterThanOrEqual(30);
    expect(my).toBeLessThan(30 + 5);
  });
});

describe('keeping the selection visible', () => {
  it.each([
    { name: 'already visible', pos: 5, scroll: 0, want: null },
    // y = 60 + 300 = 360 < 900 + 30 → 330.
    { name: 'above, under the sticky head', pos: 10, scroll: 900, want: 330 },
    // y = 60 + 30*40 = 1260, bottom 1290 > 600 → 690.
    { name: 'below the view', pos: 40, scroll: 0, want: 690 },
    { name: 'the first row at the top', pos: 0, scroll: 500, want: 30 },
  ])('$name', ({ pos, scroll, want }) => {
    expect(scrollToReveal(pos, scroll, geo(1000))).toBe(want);
  });
});

describe('keys', () => {
  it.each([
    ['ArrowDown', 3, 4],
    ['j', 3, 4],
    ['ArrowUp', 3, 2],
    ['k', 0, 0],
    ['ArrowDown', 9, 9],
    ['PageDown', 3, 9],
    ['PageUp', 8, 0],
    ['Home', 7, 0],
    ['End', 2, 9],
    ['x', 3, null],
    ['Enter', 3, null],
  ])('%s from %i', (key, pos, want) => {
    expect(keyTarget(key as string, pos as number, 10, pageRows(300))).toBe(want);
  });

  it('does nothing on an empty list and pages by at least one row', () => {
    expect(keyTarget('End', 0, 0, 5)).toBeNull();
    expect([pageRows(300), pageRows(40), pageRows(0)]).toEqual([9, 1, 1]);
  });
});

import { describe, expect, it } from 'vitest';
import { rowsInBand, rowsInView } from './windowing';

describe('rows of one height in view', () => {
  it.each([
    { name: 'top of a long list', scroll: 0, view: 300, rowH: 30, count: 1000, over: 5, want: [0, 15] },
    { name: 'middle, widened on both sides', scroll: 3000, view: 300, rowH: 30, count: 1000, over: 5, want: [95, 115] },
    { name: 'a part-shown row at each edge is drawn', scroll: 3015, view: 300, rowH: 30, count: 1000, over: 0, want: [100, 111] },
    { name: 'the list starts lower in the view', scroll: -120, view: 300, rowH: 30, count: 1000, over: 2, want: [0, 8] },
    { name: 'the list is below the view', scroll: -400, view: 300, rowH: 30, count: 1000, over: 2, want: [0, 0] },
    { name: 'the end clamps to the count', scroll: 2900, view: 300, rowH: 30, count: 100, over: 12, want: [84, 100] },
    { name: 'scrolled past the end draws nothing', scroll: 9000, view: 300, rowH: 30, count: 100, over: 12, want: [100, 100] },
    { name: 'fewer rows than the view', scroll: 0, view: 900, rowH: 26, count: 5, over: 12, want: [0, 5] },
    { name: 'empty list', scroll: 0, view: 900, rowH: 26, count: 0, over: 12, want: [0, 0] },
  ])('$name', ({ scroll, view, rowH, count, over, want }) => {
    expect(rowsInView(scroll, view, rowH, count, over)).toEqual(want);
  });
});

describe('rows of any height in a band', () => {
  it.each([
    { name: 'one row', tops: [0, 100], top: 0, bottom: 50, over: 0, want: [0, 1] },
    { name: 'several', tops: [0, 100, 200, 300, 400], top: 150, bottom: 250, over: 0, want: [1, 3] },
    { name: 'above the start keeps the first', tops: [0, 100, 200], top: -500, bottom: -10, over: 0, want: [0, 1] },
    { name: 'past the end keeps the last', tops: [0, 100, 200], top: 900, bottom: 1000, over: 0, want: [1, 2] },
    { name: 'a bottom edge is not shown', tops: [0, 100, 200], top: 100, bottom: 199, over: 0, want: [1, 2] },
    { name: 'mixed heights, widened', tops: [0, 26, 58, 90, 116, 148, 180], top: 60, bottom: 120, over: 1, want: [1, 6] },
    { name: 'the widening stops at both ends', tops: [0, 10, 20, 30], top: 0, bottom: 30, over: 6, want: [0, 3] },
    { name: 'no rows', tops: [0], top: 0, bottom: 100, over: 3, want: [0, 0] },
  ])('$name', ({ tops, top, bottom, over, want }) => {
    expect(rowsInBand(tops, tops.length - 1, top, bottom, over)).toEqual(want);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { drawGraph, graphGeometry, laneVar, laneX, type DrawOptions } from './graph';
import { recordingCanvas } from '../test/recordingContext';
import { logRow } from '../test/fakeBackend';
import type { GraphSeg, LogRow } from '../types';

describe('graphGeometry', () => {
  it.each([
    { lanes: 1, view: 1000, step: 16, width: 84 },
    { lanes: 40, view: 1000, step: 6, width: 240 },
    { lanes: 3, view: 0, step: 16, width: 84 },
    // Width 0: the column may use 240 px, so 20 lanes fit at 11 px.
    { lanes: 20, view: 0, step: 208 / 19, width: 240 },
    // A narrow view still gets 84 px.
    { lanes: 10, view: 200, step: 52 / 9, width: 84 },
    // 180 px are available; six lanes need only 112.
    { lanes: 6, view: 600, step: 16, width: 112 },
  ])('$lanes lanes at $view px', ({ lanes, view, step, width }) => {
    const g = graphGeometry(lanes, view);
    expect(g.step).toBeCloseTo(Math.max(6, Math.min(16, step)));
    expect(g.width).toBe(width);
  });

  it('places lane dots from 16 px', () => {
    expect([laneX(0, 16), laneX(3, 6)]).toEqual([16, 34]);
  });
});

const LANES = ['#a1', '#a2', '#a3', '#a4', '#a5', '#a6', '#a7', '#a8'];

function row(i: number, over: Partial<LogRow> = {}): LogRow {
  return { ...logRow(i), ...over };
}

const seg = (kind: GraphSeg['kind'], from: number, to: number, color = 0): GraphSeg => ({ kind, from, to, color });

const opts = (over: Partial<DrawOptions> = {}): DrawOptions => ({
  width: 84,
  step: 16,
  headOid: null,
  dashedTo: null,
  dashedLane: 0,
  ...over,
});

beforeEach(() => {
  LANES.forEach((c, i) => document.documentElement.style.setProperty(`--lane-${i + 1}`, c));
  document.documentElement.style.setProperty('--bg', '#bg');
});

afterEach(() => {
  document.documentElement.removeAttribute('style');
});

describe('drawGraph segments', () => {
  // The segment sits in the second window row (y0 = 30) so offsets show.
  it.each([
    { name: 'straight through', s: seg('through', 1, 1), path: [['M', 32, 30], ['L', 32, 60]] },
    { name: 'curved through', s: seg('through', 0, 2), path: [['M', 16, 30], ['C', 16, 49, 48, 41, 48, 60]] },
    { name: 'straight top', s: seg('top', 0, 0), path: [['M', 16, 30], ['L', 16, 45]] },
    { name: 'curved top', s: seg('top', 2, 0), path: [['M', 48, 30], ['C', 48, 39.5, 16, 35.5, 16, 45]] },
    { name: 'curved bottom', s: seg('bottom', 0, 1), path: [['M', 16, 45], ['C', 16, 54.5, 32, 50.5, 32, 60]] },
    {
      name: 'jump down with its arrow head, using only from',
      s: seg('jumpDown', 1, 5),
      path: [['M', 32, 45], ['L', 32, 59]],
      arrow: [['M', 28.5, 55], ['L', 32, 59], ['L', 35.5, 55]],
    },
    {
      name: 'jump up with its arrow head',
      s: seg('jumpUp', 2, 0),
      path: [['M', 48, 30], ['L', 48, 38]],
      arrow: [['M', 44.5, 34], ['L', 48, 38], ['L', 51.5, 34]],
    },
  ])('$name', ({ s, path, arrow }) => {
    const { canvas, ctx } = recordingCanvas();
    drawGraph(canvas, [null, row(1, { lane: 5, segs: [{ ...s, color: 2 }] })], opts());
    const lines = ctx.strokes.filter((k) => !k.path.some((p) => p[0] === 'A'));
    expect(lines.map((l) => l.path)).toEqual(arrow ? [path, arrow] : [path]);
    for (const l of lines) expect([l.stroke, l.width]).toEqual(['#a3', 2]);
    expect([ctx.lineCap, ctx.lineJoin]).toEqual(['round', 'round']);
  });

  it('wraps colour indexes onto the eight lane colours', () => {
    expect([0, 7, 8, 13, -1, -9].map(laneVar)).toEqual([1, 8, 1, 6, 8, 8]);
    const { canvas, ctx } = recordingCanvas();
    drawGraph(canvas, [row(0, { color: 9, segs: [seg('through', 0, 0, 10)] })], opts());
    expect(ctx.strokes[0].stroke).toBe('#a3');
    expect(ctx.fills[0].fill).toBe('#a2');
  });

  it('falls back to the default lane colour and background when the variables are empty', () => {
    document.documentElement.removeAttribute('style');
    const { canvas, ctx } = recordingCanvas();
    drawGraph(canvas, [row(0, { segs: [seg('through', 0, 0)] })], opts());
    expect(ctx.strokes[0].stroke).toBe('#22b8a7');
    expect(ctx.strokes[1].stroke).toBe('#fff');
  });
});

describe('drawGraph dots and connector', () => {
  it('draws a hollow HEAD dot and filled others, after every line', () => {
    const { canvas, ctx } = recordingCanvas();
    const head = row(0, { color: 1, lane: 1, segs: [seg('bottom', 1, 0)] });
    drawGraph(canvas, [head, row(1, { segs: [seg('top', 0, 0)] })], opts({ headOid: head.oid }));
    const arcs = ctx.ops.filter((o) => o.op === 'arc').map((o) => o.args.slice(0, 3));
    expect(arcs).toEqual([[32, 15, 5.5], [16, 45, 4.5]]);
    const lastLine = ctx.ops.map((o) => o.op).lastIndexOf('lineTo');
    const firstArc = ctx.ops.findIndex((o) => o.op === 'arc');
    expect(lastLine).toBeLessThan(firstArc);
    // HEAD: background fill, ring 2.5 px in its colour; others: colour fill, 2 px background ring.
    expect(ctx.fills.map((f) => f.fill)).toEqual(['#bg', '#a1']);
    const rings = ctx.strokes.filter((s) => s.path[0][0] === 'A').map((s) => [s.stroke, s.width]);
    expect(rings).toEqual([['#a2', 2.5], ['#bg', 2]]);
  });

  it('draws dots only when rows are filtered, and skips rows not loaded', () => {
    const { canvas, ctx } = recordingCanvas();
    drawGraph(canvas, [row(0, { segs: [seg('bottom', 0, 0)] }), null, row(2, { segs: [seg('top', 0, 0)] })], opts({ dotsOnly: true }));
    expect(ctx.strokes.every((s) => s.path[0][0] === 'A')).toBe(true);
    expect(ctx.ops.filter((o) => o.op === 'arc').map((o) => o.args[1])).toEqual([15, 75]);
  });

  it('draws the dashed connector from the top into the dot of HEAD, in the lane’s colour', () => {
    const { canvas, ctx } = recordingCanvas();
    drawGraph(canvas, [row(0), row(1), row(2, { lane: 9, color: 3 })], opts({ dashedTo: 2, dashedLane: 9, step: 6 }));
    const dashed = ctx.strokes.filter((s) => s.dash.length > 0);
    expect(dashed).toEqual([{ path: [['M', 70, 0], ['L', 70, 69]], stroke: '#a2', width: 2, dash: [2, 3] }]);
    // Dots are drawn solid afterwards.
    expect(ctx.strokes.filter((s) => s.path[0][0] === 'A').every((s) => s.dash.length === 0)).toBe(true);
  });
});

describe('drawGraph backing store', () => {
  afterEach(() => {
    Object.defineProperty(window, 'devicePixelRatio', { value: 1, configurable: true });
  });

  it('sizes by the pixel ratio, resizes only on change, and clears before scaling', () => {
    Object.defineProperty(window, 'devicePixelRatio', { value: 1.5, configurable: true });
    const { canvas, ctx, sizes } = recordingCanvas();
    const rows = [row(0), row(1), row(2)];
    drawGraph(canvas, rows, opts({ width: 85 }));
    expect([canvas.width, canvas.height, canvas.style.width, canvas.style.height]).toEqual([128, 135, '85px', '90px']);
    const writes = sizes.length;
    drawGraph(canvas, rows, opts({ width: 85 }));
    expect(sizes.length).toBe(writes);
    drawGraph(canvas, rows.slice(0, 2), opts({ width: 85 }));
    expect([canvas.width, canvas.height]).toEqual([128, 90]);
    expect(sizes.length).toBe(writes + 1);
    const ops = ctx.ops.slice(-40).map((o) => o.op);
    const clear = ctx.ops.map((o) => o.op).lastIndexOf('clearRect');
    expect(ops).toContain('clearRect');
    expect(ctx.ops[clear - 1].args).toEqual([1, 0, 0, 1, 0, 0]);
    expect(ctx.ops[clear].args).toEqual([0, 0, 128, 90]);
    expect(ctx.ops[clear + 1].args).toEqual([1.5, 0, 0, 1.5, 0, 0]);
  });
});

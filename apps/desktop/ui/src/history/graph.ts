// The lane graph: column geometry and drawing of a window of rows on a 2D canvas.
import type { GraphSeg, LogRow } from '../types';

const ROW = 30;

export function graphGeometry(maxLanes: number, viewWidth: number): { step: number; width: number } {
  const avail = viewWidth === 0 ? 240 : Math.max(84, Math.min(240, 0.3 * viewWidth));
  const step = Math.max(6, Math.min(16, (avail - 32) / Math.max(1, maxLanes - 1)));
  const width = Math.floor(Math.min(avail, Math.max(84, 16 + step * (maxLanes - 1) + 16)));
  return { step, width };
}

export function laneX(lane: number, step: number): number {
  return 16 + step * lane;
}

/** The style variable number (1 to 8) of a colour index; negative indexes wrap too. */
export function laneVar(color: number): number {
  return ((((color % 8) + 8) % 8) + 1);
}

/** The lane colours and background as the document's style variables give them now. */
export function readColours(): { lanes: string[]; bg: string } {
  const style = getComputedStyle(document.documentElement);
  const lanes = Array.from({ length: 8 }, (_, i) => style.getPropertyValue(`--lane-${i + 1}`).trim() || '#22b8a7');
  const bg = style.getPropertyValue('--bg').trim() || '#fff';
  return { lanes, bg };
}

/** What drawing needs of a canvas element (a stub in tests). */
export interface GraphCanvas {
  width: number;
  height: number;
  style: { width: string; height: string };
  getContext(kind: '2d'): CanvasRenderingContext2D | null;
}

export interface DrawOptions {
  width: number;
  step: number;
  headOid: string | null;
  /** Window position of HEAD's row for the dashed connector, or null for none. */
  dashedTo: number | null;
  dashedLane: number;
  /** Rows are filtered: dots only. */
  dotsOnly?: boolean;
}

function arrowHead(ctx: CanvasRenderingContext2D, x: number, y: number): void {
  ctx.beginPath();
  ctx.moveTo(x - 3.5, y - 4);
  ctx.lineTo(x, y);
  ctx.lineTo(x + 3.5, y - 4);
  ctx.stroke();
}

function line(ctx: CanvasRenderingContext2D, x1: number, y1: number, x2: number, y2: number, c1: number, c2: number): void {
  ctx.beginPath();
  ctx.moveTo(x1, y1);
  if (x1 === x2) ctx.lineTo(x2, y2);
  else ctx.bezierCurveTo(x1, y1 + c1, x2, y1 + c2, x2, y2);
  ctx.stroke();
}

function segment(ctx: CanvasRenderingContext2D, s: GraphSeg, y0: number, step: number): void {
  const x1 = laneX(s.from, step);
  const x2 = laneX(s.to, step);
  const ym = y0 + 15;
  switch (s.kind) {
    case 'through':
      line(ctx, x1, y0, x2, y0 + ROW, 19, 11);
      break;
    case 'top':
      line(ctx, x1, y0, x2, ym, 9.5, 5.5);
      break;
    case 'bottom':
      line(ctx, x1, ym, x2, y0 + ROW, 9.5, 5.5);
      break;
    case 'jumpDown':
      line(ctx, x1, ym, x1, ym + 14, 0, 0);
      arrowHead(ctx, x1, ym + 14);
      break;
    case 'jumpUp':
      line(ctx, x1, y0, x1, ym - 7, 0, 0);
      arrowHead(ctx, x1, ym - 7);
      break;
  }
}

/**
 * Draws the graph of the window rows (null where a row is not loaded). The
 * backing store follows the CSS size times the device pixel ratio and is
 * resized only when that size changes.
 */
export function drawGraph(canvas: GraphCanvas, rows: readonly (LogRow | null)[], o: DrawOptions): void {
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const cssH = rows.length * ROW;
  const w = Math.round(o.width * ratio);
  const h = Math.round(cssH * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const sw = `${o.width}px`;
  const sh = `${cssH}px`;
  if (canvas.style.width !== sw) canvas.style.width = sw;
  if (canvas.style.height !== sh) canvas.style.height = sh;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const { lanes, bg } = readColours();
  const colour = (c: number) => lanes[laneVar(c) - 1];

  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.lineWidth = 2;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.setLineDash([]);

  if (!o.dotsOnly) {
    rows.forEach((row, t) => {
      if (!row) return;
      for (const s of row.segs) {
        ctx.strokeStyle = colour(s.color);
        segment(ctx, s, t * ROW, o.step);
      }
    });
  }

  if (o.dashedTo !== null) {
    const x = laneX(o.dashedLane, o.step);
    ctx.strokeStyle = colour(o.dashedLane);
    ctx.setLineDash([2, 3]);
    ctx.beginPath();
    ctx.moveTo(x, 0);
    ctx.lineTo(x, o.dashedTo * ROW + 15 - 6);
    ctx.stroke();
    ctx.setLineDash([]);
  }

  rows.forEach((row, t) => {
    if (!row) return;
    const x = laneX(row.lane, o.step);
    const y = t * ROW + 15;
    ctx.beginPath();
    if (o.headOid !== null && row.oid === o.headOid) {
      ctx.arc(x, y, 5.5, 0, Math.PI * 2);
      ctx.fillStyle = bg;
      ctx.fill();
      ctx.lineWidth = 2.5;
      ctx.strokeStyle = colour(row.color);
      ctx.stroke();
    } else {
      ctx.arc(x, y, 4.5, 0, Math.PI * 2);
      ctx.fillStyle = colour(row.color);
      ctx.fill();
      ctx.lineWidth = 2;
      ctx.strokeStyle = bg;
      ctx.stroke();
    }
    ctx.lineWidth = 2;
  });
}

/**
 * The graph cell of the "Uncommitted changes" row: a dashed open circle at the
 * row's centre and a dashed line from below it to the bottom edge, in the
 * colour of lane number `lane`.
 */
export function drawUncommitted(canvas: GraphCanvas, width: number, step: number, lane: number): void {
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const w = Math.round(width * ratio);
  const h = Math.round(ROW * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${ROW}px`;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const { lanes } = readColours();
  const x = laneX(lane, step);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.lineWidth = 2;
  ctx.lineCap = 'round';
  ctx.strokeStyle = lanes[(((lane % 8) + 8) % 8)];
  ctx.setLineDash([2, 3]);
  ctx.beginPath();
  ctx.moveTo(x, 21);
  ctx.lineTo(x, 30);
  ctx.stroke();
  ctx.setLineDash([2.6, 2.2]);
  ctx.beginPath();
  ctx.arc(x, 15, 5, 0, Math.PI * 2);
  ctx.stroke();
  ctx.setLineDash([]);
}

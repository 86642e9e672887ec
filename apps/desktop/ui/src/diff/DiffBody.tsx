// A file diff with line numbers and colours, cut after a line budget.
//
// A long diff draws only the blocks of lines in and near view (blocks out of
// view are empty space of their height), and a very long line is drawn as
// segments the web view lays out only when they come into view: laying out
// thousands of lines, or a megabyte of wrapped text, takes seconds.
import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useApp } from '../store';
import type { DiffHunk, DiffLine, FileDiff } from '../types';
import { isCodePath } from './highlight';
import { CodeText, COLOUR_CHARS } from './CodeText';
import { inHiddenView, rowsInBand, scrollParent, useVisibleBand } from '../ui/windowing';

export const LINE_BUDGET = 5000;
/** Diffs with more lines than this draw only the blocks near the visible part. */
export const WINDOW_LINES = 400;
/** Lines per block of a drawn diff. */
export const BLOCK_LINES = 16;
/** Lines longer than this are drawn in segments of about SEGMENT_CHARS characters. */
export const SEGMENT_MIN = 16_384;
export const SEGMENT_CHARS = 4096;
/** Space drawn beyond the visible part, above and below. */
const MARGIN_PX = 300;
const LINE_H = 20;

export interface HunkAction {
  label: string;
  run: (hunkIndex: number) => void;
}

/** Characters per visual row of the text column and the width of the +/− slot in characters (0 when not shown). */
export interface Metrics {
  cols: number;
  mark: number;
}

/**
 * Where a long line is split: each piece holds whole visual rows, so the
 * pieces together wrap as the whole line would (the first piece shares its
 * first row with the +/− slot). Without metrics the pieces have a fixed size.
 */
export function segmentBounds(length: number, m: Metrics | null, markChars: number): number[] {
  const cols = m && m.cols > 0 ? m.cols : 0;
  const size = cols ? cols * Math.max(1, Math.round(SEGMENT_CHARS / cols)) : SEGMENT_CHARS;
  // The first piece holds all of the coloured start.
  const first = cols ? Math.max(size, cols * Math.ceil((COLOUR_CHARS + markChars) / cols)) - markChars : size;
  const bounds = [0];
  let at = Math.max(1, first);
  while (at < length) {
    bounds.push(at);
    at += size;
  }
  bounds.push(length);
  return bounds;
}

const Mark = ({ kind }: { kind: DiffLine['kind'] }) =>
  kind !== 'ctx' ? <span className="mark">{kind === 'add' ? '+' : '−'}</span> : null;

function Segments({ line, colour, metrics }: { line: DiffLine; colour: boolean; metrics: Metrics | null }) {
  const text = line.text;
  const markChars = line.kind !== 'ctx' && metrics ? metrics.mark : 0;
  const bounds = segmentBounds(text.length, metrics, markChars);
  const cols = metrics?.cols || 0;
  const pieces = [];
  for (let i = 0; i + 1 < bounds.length; i++) {
    const [a, b] = [bounds[i], bounds[i + 1]];
    const rows = cols ? Math.max(1, Math.ceil((b - a + (i === 0 ? markChars : 0)) / cols)) : Math.ceil((b - a) / 120);
    pieces.push(
      <span key={i} className="dseg" style={{ containIntrinsicHeight: `auto ${rows * LINE_H}px` }}>
        {i === 0 ? (
          <>
            <Mark kind={line.kind} />
            <CodeText text={text.slice(a, b)} colour={colour} />
          </>
        ) : (
          text.slice(a, b)
        )}
      </span>,
    );
  }
  return <>{pieces}</>;
}

const Line = memo(function Line({ line, colour, metrics }: { line: DiffLine; colour: boolean; metrics: Metrics | null }) {
  const long = line.text.length > SEGMENT_MIN;
  const cls = (line.kind === 'ctx' ? 'dl' : `dl ${line.kind}`) + (long ? ' long' : '');
  return (
    <div className={cls}>
      <span className="ln">{line.old ?? ''}</span>
      <span className="ln">{line.new ?? ''}</span>
      <span className="code">
        {long ? (
          <Segments line={line} colour={colour} metrics={metrics} />
        ) : (
          <>
            <Mark kind={line.kind} />
            <CodeText text={line.text} colour={colour} />
          </>
        )}
      </span>
    </div>
  );
});

/** The hunks and lines shown within the budget, and whether anything was left out. */
export function budgetHunks(hunks: DiffHunk[], budget = LINE_BUDGET): { shown: DiffHunk[]; cut: boolean } {
  const shown: DiffHunk[] = [];
  let left = budget;
  let cut = false;
  for (const h of hunks) {
    if (left <= 0) {
      cut = true;
      continue;
    }
    const take = Math.min(left, h.lines.length);
    left -= take;
    if (take < h.lines.length) cut = true;
    shown.push(take < h.lines.length ? { ...h, lines: h.lines.slice(0, take) } : h);
  }
  return { shown, cut };
}

/** A run of lines of one hunk; the first block of a hunk also holds its header. */
export interface Block {
  hunk: number;
  from: number;
  to: number;
  head: boolean;
}

export function diffBlocks(hunks: DiffHunk[], size = BLOCK_LINES): Block[] {
  const out: Block[] = [];
  hunks.forEach((h, hunk) => {
    let from = 0;
    do {
      const to = Math.min(h.lines.length, from + size);
      out.push({ hunk, from, to, head: from === 0 });
      from = to;
    } while (from < h.lines.length);
  });
  return out;
}

/** The height a block will likely take: each line's text wrapped at `cols` characters. */
export function estimateHeight(b: Block, hunks: DiffHunk[], m: Metrics | null, headH: number): number {
  const lines = hunks[b.hunk].lines;
  let rows = 0;
  for (let i = b.from; i < b.to; i++) {
    const l = lines[i];
    const len = l.text.length + (l.kind !== 'ctx' && m ? m.mark : 0);
    rows += m && m.cols > 0 ? Math.max(1, Math.ceil(len / m.cols)) : 1;
  }
  return rows * LINE_H + (b.head ? headH : 0);
}

/** Characters per row of the text column, measured on a drawn line. */
function measure(root: HTMLElement): Metrics | null {
  const code = root.querySelector<HTMLElement>('.dl .code');
  if (!code) return null;
  // The probe sits outside the diff, so measuring it lays out nothing of the diff again.
  const style = getComputedStyle(code);
  const probe = document.createElement('span');
  probe.style.cssText = 'position:fixed;visibility:hidden;white-space:pre;left:0;top:0';
  probe.style.font = style.font;
  probe.textContent = 'x'.repeat(200);
  document.body.appendChild(probe);
  const adv = probe.getBoundingClientRect().width / 200;
  probe.remove();
  if (!(adv > 0)) return null;
  const pad = parseFloat(style.paddingLeft) || 0;
  const cols = Math.max(1, Math.floor((code.clientWidth - pad + 0.01) / adv));
  const mark = root.querySelector<HTMLElement>('.dl.add .mark, .dl.del .mark');
  return { cols, mark: mark ? Math.round(mark.getBoundingClientRect().width / adv) : 0 };
}

let lastMetrics: Metrics | null = null;

/**
 * A long diff shows its start: the lines within the budget, and of a diff
 * too long to send whole (`truncated`) what the backend sent. `onWhole` offers
 * "Show the whole diff": the caller then passes `whole`, with the whole diff
 * once it has read it, and every line is drawn.
 */
export function DiffBody({
  diff,
  hunkAction = null,
  whole = false,
  onWhole,
}: {
  diff: FileDiff;
  hunkAction?: HunkAction | null;
  whole?: boolean;
  onWhole?: () => void;
}) {
  if (diff.binary) return <div className="diff-note">Binary file. There's no text diff to show.</div>;
  if (diff.hunks.length === 0)
    return <div className="diff-note">No line changes. Only the file's mode or name changed.</div>;
  return <Lines diff={diff} hunkAction={hunkAction} whole={whole} onWhole={onWhole} />;
}

/** Below a diff shown in part. */
function CutNote({ loading, onWhole }: { loading: boolean; onWhole?: () => void }) {
  if (loading) return <div className="diff-note">Reading the whole diff…</div>;
  return (
    <div className="diff-note">
      This diff is long, so the rest isn't shown.{' '}
      {onWhole ? (
        <button type="button" className="link-btn" onClick={onWhole}>
          Show the whole diff
        </button>
      ) : (
        'Open the file in your editor to see all of it.'
      )}
    </div>
  );
}

/** One block of a hunk's lines, with the hunk's header (and its action) above the first. */
function DiffBlock({
  index,
  block: b,
  hunk: h,
  hunkIndex,
  colour,
  metrics,
  hunkAction,
}: {
  index: number;
  block: Block;
  hunk: DiffHunk;
  hunkIndex: number;
  colour: boolean;
  metrics: Metrics | null;
  hunkAction: HunkAction | null;
}) {
  const lines = [];
  for (let j = b.from; j < b.to; j++)
    lines.push(<Line key={j} line={h.lines[j]} colour={colour} metrics={metrics} />);
  return (
    <div className="dblk" data-b={index}>
      {b.head ? (
        <div className="hunk">
          <span className="hunk-h">{h.header}</span>
          {hunkAction ? (
            <button type="button" className="btn sm" onClick={() => hunkAction.run(hunkIndex)}>
              {hunkAction.label}
            </button>
          ) : null}
        </div>
      ) : null}
      {lines}
    </div>
  );
}

function Lines({
  diff,
  hunkAction,
  whole,
  onWhole,
}: {
  diff: FileDiff;
  hunkAction: HunkAction | null;
  whole: boolean;
  onWhole?: () => void;
}) {
  const colour = isCodePath(diff.path);
  const { shown, cut: overBudget } = useMemo(
    () => budgetHunks(diff.hunks, whole ? Infinity : LINE_BUDGET),
    [diff.hunks, whole],
  );
  const cut = overBudget || diff.truncated === true;
  const lineCount = useMemo(() => shown.reduce((n, h) => n + h.lines.length, 0), [shown]);
  const hasLong = useMemo(() => shown.some((h) => h.lines.some((l) => l.text.length > SEGMENT_MIN)), [shown]);
  const windowed = lineCount > WINDOW_LINES;
  const root = useRef<HTMLDivElement>(null);
  const view = useVisibleBand(root, windowed || hasLong);
  // The scheme decides whether the +/− slot is drawn.
  const scheme = useApp((s) => s.scheme);
  // The last diff's measure is the likely one: the first drawing uses it.
  const [metrics, setMetricsState] = useState<Metrics | null>(lastMetrics);
  const setMetrics = (m: Metrics | null) => {
    if (m) lastMetrics = m;
    setMetricsState((old) => (old && m && old.cols === m.cols && old.mark === m.mark ? old : m));
  };
  const blocks = useMemo(() => diffBlocks(shown), [shown]);
  const headH = hunkAction ? 25 : 21;
  // Heights of blocks once drawn, by block index; they replace the estimates.
  const measured = useRef(new Map<number, number>());
  const [, remeasured] = useState(0);

  useLayoutEffect(() => {
    if (!(windowed || hasLong) || !root.current || inHiddenView(root.current)) return;
    setMetrics(measure(root.current));
    measured.current.clear();
  }, [windowed, hasLong, view.width, scheme, shown]);

  // A web font that arrives later changes the width of a character.
  useLayoutEffect(() => {
    if (!(windowed || hasLong) || typeof document.fonts?.ready?.then !== 'function') return;
    let live = true;
    void document.fonts.ready.then(() => {
      if (live && root.current && !inHiddenView(root.current)) setMetrics(measure(root.current));
    });
    return () => {
      live = false;
    };
  }, [windowed, hasLong]);

  const heights = useMemo(
    () => (windowed ? blocks.map((b) => estimateHeight(b, shown, metrics, headH)) : []),
    [windowed, blocks, shown, metrics, headH],
  );
  let from = 0;
  let to = blocks.length;
  let padTop = 0;
  let padBottom = 0;
  if (windowed) {
    const tops = [0];
    for (let i = 0; i < blocks.length; i++) tops.push(tops[i] + (measured.current.get(i) ?? heights[i]));
    [from, to] = rowsInBand(tops, blocks.length, view.top - MARGIN_PX, view.bottom + MARGIN_PX, 0);
    padTop = tops[from];
    padBottom = tops[blocks.length] - tops[to];
  }

  // Drawn blocks are measured once; a block above the view that turns out
  // taller or shorter than its estimate moves the scroll by the difference,
  // so what is in view stays in place. It runs after every render (no
  // dependency list) and asks for another only when a height changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = root.current;
    if (!windowed || !el) return;
    let shift = 0;
    let changed = false;
    const r = el.getBoundingClientRect();
    for (const b of el.querySelectorAll<HTMLElement>('.dblk')) {
      const i = Number(b.dataset.b);
      const h = b.offsetHeight;
      const was = measured.current.get(i) ?? heights[i];
      if (h > 0 && h !== was) {
        measured.current.set(i, h);
        changed = true;
        if (b.getBoundingClientRect().bottom - r.top <= view.top) shift += h - was;
      } else if (h > 0) measured.current.set(i, h);
    }
    if (shift) {
      const box = scrollParent(el);
      if (box) box.scrollTop += shift;
    }
    if (changed) remeasured((n) => n + 1);
  });

  const drawn: { hunk: number; blocks: number[] }[] = [];
  for (let i = from; i < to; i++) {
    const last = drawn[drawn.length - 1];
    if (last && last.hunk === blocks[i].hunk) last.blocks.push(i);
    else drawn.push({ hunk: blocks[i].hunk, blocks: [i] });
  }

  return (
    <div className="diff mono" ref={root}>
      {padTop ? <div style={{ height: padTop }} aria-hidden="true" /> : null}
      {drawn.map(({ hunk, blocks: bs }) => {
        const h = shown[hunk];
        return (
          <div key={hunk} className="hunk-block">
            {bs.map((bi) => (
              <DiffBlock
                key={bi}
                index={bi}
                block={blocks[bi]}
                hunk={h}
                hunkIndex={hunk}
                colour={colour}
                metrics={hasLong ? metrics : null}
                hunkAction={hunkAction}
              />
            ))}
          </div>
        );
      })}
      {padBottom ? <div style={{ height: padBottom }} aria-hidden="true" /> : null}
      {cut ? <CutNote loading={whole} onWhole={onWhole} /> : null}
    </div>
  );
}

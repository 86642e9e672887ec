// A file diff with line numbers and colours, cut after a line budget.
import { memo } from 'react';
import type { DiffHunk, DiffLine, FileDiff } from '../types';
import { highlightCode, isCodePath } from './highlight';

export const LINE_BUDGET = 5000;
/** Only this much of a line is coloured; a minified line stays one text node after it. */
export const COLOUR_CHARS = 2000;

export interface HunkAction {
  label: string;
  run: (hunkIndex: number) => void;
}

function Code({ text, colour }: { text: string; colour: boolean }) {
  if (!colour) return <>{text}</>;
  const head = text.length > COLOUR_CHARS ? text.slice(0, COLOUR_CHARS) : text;
  const tail = text.length > COLOUR_CHARS ? text.slice(COLOUR_CHARS) : '';
  return (
    <>
      {highlightCode(head).map((t, i) =>
        typeof t === 'string' ? (
          t
        ) : (
          <span key={i} className={t.cls}>
            {t.text}
          </span>
        ),
      )}
      {tail}
    </>
  );
}

const Line = memo(function Line({ line, colour }: { line: DiffLine; colour: boolean }) {
  const cls = line.kind === 'ctx' ? 'dl' : `dl ${line.kind}`;
  return (
    <div className={cls}>
      <span className="ln">{line.old ?? ''}</span>
      <span className="ln">{line.new ?? ''}</span>
      <span className="code">
        {line.kind !== 'ctx' ? <span className="mark">{line.kind === 'add' ? '+' : '−'}</span> : null}
        <Code text={line.text} colour={colour} />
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

export function DiffBody({ diff, hunkAction = null }: { diff: FileDiff; hunkAction?: HunkAction | null }) {
  if (diff.binary) return <div className="diff-note">Binary file. There's no text diff to show.</div>;
  if (diff.hunks.length === 0)
    return <div className="diff-note">No line changes. Only the file's mode or name changed.</div>;
  const colour = isCodePath(diff.path);
  const { shown, cut } = budgetHunks(diff.hunks);
  return (
    <div className="diff mono">
      {shown.map((h, i) => (
        <div key={i} className="hunk-block">
          <div className="hunk">
            <span className="hunk-h">{h.header}</span>
            {hunkAction ? (
              <button type="button" className="btn sm" onClick={() => hunkAction.run(i)}>
                {hunkAction.label}
              </button>
            ) : null}
          </div>
          {h.lines.map((l, j) => (
            <Line key={j} line={l} colour={colour} />
          ))}
        </div>
      ))}
      {cut ? (
        <div className="diff-note">
          This diff is long, so the rest isn't shown. Open the file in your editor to see all of it.
        </div>
      ) : null}
    </div>
  );
}

import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { highlightCode, isCodePath, type Token } from './highlight';
import {
  BLOCK_LINES,
  DiffBody,
  SEGMENT_CHARS,
  SEGMENT_MIN,
  WINDOW_LINES,
  budgetHunks,
  diffBlocks,
  estimateHeight,
  segmentBounds,
} from './DiffBody';
import { COLOUR_CHARS } from './CodeText';
import { LineStat, changeBadge } from './badges';
import type { DiffHunk, FileDiff } from '../types';

const spans = (tokens: Token[]) =>
  tokens.filter((t): t is Exclude<Token, string> => typeof t !== 'string').map((t) => [t.cls, t.text]);

describe('highlightCode', () => {
  it.each([
    ["return foo(1_000, 'if')", [['tok-k', 'return'], ['tok-f', 'foo'], ['tok-n', '1_000']]],
    ['x = None or nil', [['tok-n', 'None'], ['tok-n', 'nil']]],
    ['let s = "a \\" if" + 3.14', [['tok-k', 'let'], ['tok-n', '3.14']]],
    ['value2 = x1(y)', [['tok-f', 'x1']]],
    ['const $el = `if ${x}`', [['tok-k', 'const']]],
    ['', []],
  ])('%s', (line, want) => {
    const tokens = highlightCode(line);
    expect(spans(tokens)).toEqual(want);
    expect(tokens.map((t) => (typeof t === 'string' ? t : t.text)).join('')).toBe(line);
  });
});

describe('isCodePath', () => {
  it.each([
    ['App.TSX', true],
    ['lib/x.mjs', true],
    ['a.mtsx', true],
    ['main.rs', true],
    ['q.sql', true],
    ['Makefile', false],
    ['notes.md', false],
    ['a.json', false],
    ['archive.tsx.bak', false],
  ])('%s → %s', (path, code) => {
    expect(isCodePath(path)).toBe(code);
  });
});

const hunk = (n: number, text = (i: number) => `line ${i}`): DiffHunk => ({
  header: `@@ -1,${n} +1,${n} @@`,
  oldStart: 1,
  oldLines: n,
  newStart: 1,
  newLines: n,
  lines: Array.from({ length: n }, (_, i) => ({ kind: 'add' as const, old: null, new: i + 1, text: text(i) })),
});

const diff = (over: Partial<FileDiff>): FileDiff => ({
  path: 'a.txt',
  oldPath: null,
  kind: 'modified',
  binary: false,
  additions: 0,
  deletions: 0,
  hunks: [],
  ...over,
});

// A diff in a scroll box whose visible part starts `y` px into the diff (jsdom lays nothing out).
function scrollTo(container: HTMLElement, y: number) {
  const d = container.querySelector<HTMLElement>('.diff')!;
  d.getBoundingClientRect = () => ({ top: -y, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: -y, toJSON() {} });
  fireEvent.scroll(container.querySelector('.box')!);
}
const renderInBox = (d: FileDiff) =>
  render(
    <div className="box" style={{ overflowY: 'auto' }}>
      <DiffBody diff={d} />
    </div>,
  ).container;
const drawnNumbers = (container: HTMLElement) =>
  [...container.querySelectorAll('.dl')].map((l) => Number(l.querySelectorAll('.ln')[1].textContent));

describe('DiffBody', () => {
  it('stops after 5000 lines, draws those near the view, and says the rest is cut', async () => {
    const container = renderInBox(diff({ hunks: [hunk(3000), hunk(3000), hunk(3000)] }));
    // At the top: the first hunk's header and its first lines, the rest as space.
    expect(container.querySelectorAll('.hunk')).toHaveLength(1);
    const first = drawnNumbers(container);
    expect(first[0]).toBe(1);
    expect(first.length).toBeGreaterThan(40);
    expect(first.length).toBeLessThan(200);
    expect(first.length % BLOCK_LINES).toBe(0);
    expect(screen.getByText(/This diff is long, so the rest isn't shown/)).toBeInTheDocument();
    // Each line is 20 px tall (jsdom measures nothing), each header about 21 px.
    const spacer = container.querySelector<HTMLElement>('.diff > [aria-hidden="true"]')!;
    expect(parseFloat(spacer.style.height)).toBeGreaterThan((5000 - first.length) * 20);
    // At the end: the last of the 2000 lines taken from the second hunk, nothing of the third.
    scrollTo(container, 5000 * 20);
    await waitFor(() => expect(drawnNumbers(container).at(-1)).toBe(2000));
    expect(container.querySelectorAll('.hunk')).toHaveLength(0);
    expect(drawnNumbers(container).length).toBeLessThan(200);
    // At the start of the second hunk: its header and the first hunk's last lines.
    scrollTo(container, 3000 * 20);
    await waitFor(() => expect(container.querySelectorAll('.hunk')).toHaveLength(1));
    expect(drawnNumbers(container)).toContain(3000);
    expect(drawnNumbers(container)).toContain(1);
  });

  it(`draws a diff of up to ${WINDOW_LINES} lines whole`, () => {
    const container = renderInBox(diff({ hunks: [hunk(WINDOW_LINES - 100), hunk(100)] }));
    expect(container.querySelectorAll('.hunk-block')).toHaveLength(2);
    expect(container.querySelectorAll('.dl')).toHaveLength(WINDOW_LINES);
    expect(container.querySelector('.diff > [aria-hidden="true"]')).toBeNull();
  });

  it('splits hunks into blocks, an empty hunk into its header alone, and estimates wrapped heights', () => {
    const hunks = [hunk(BLOCK_LINES + 1, (i) => (i === 0 ? 'x'.repeat(150) : 'x')), hunk(0)];
    const blocks = diffBlocks(hunks);
    expect(blocks).toEqual([
      { hunk: 0, from: 0, to: BLOCK_LINES, head: true },
      { hunk: 0, from: BLOCK_LINES, to: BLOCK_LINES + 1, head: false },
      { hunk: 1, from: 0, to: 0, head: true },
    ]);
    // 150 characters at 64 a row take 3 rows; 151 with a 2-character +/− slot still 3.
    expect(estimateHeight(blocks[0], hunks, { cols: 64, mark: 0 }, 21)).toBe(21 + (3 + BLOCK_LINES - 1) * 20);
    expect(estimateHeight(blocks[0], hunks, { cols: 50, mark: 0 }, 21)).toBe(21 + (3 + BLOCK_LINES - 1) * 20);
    expect(estimateHeight(blocks[0], hunks, { cols: 50, mark: 2 }, 21)).toBe(21 + (4 + BLOCK_LINES - 1) * 20);
    expect(estimateHeight(blocks[0], hunks, null, 25)).toBe(25 + BLOCK_LINES * 20);
    expect(estimateHeight(blocks[2], hunks, null, 25)).toBe(25);
  });

  it.each([
    [[3000, 3000, 3000], [3000, 2000], true],
    [[5000], [5000], false],
    [[5000, 1], [5000], true],
    [[4999, 2], [4999, 1], true],
    [[0, 10], [0, 10], false],
  ])('budget over hunks of %j shows %j (cut: %s)', (sizes, shown, cut) => {
    const got = budgetHunks(sizes.map((n) => hunk(n)));
    expect(got.shown.map((h) => h.lines.length)).toEqual(shown);
    expect(got.cut).toBe(cut);
  });

  it('shows short diffs whole, with hunk buttons that name their hunk', () => {
    const ran: number[] = [];
    render(<DiffBody diff={diff({ hunks: [hunk(2), hunk(1)] })} hunkAction={{ label: 'Stage', run: (i) => ran.push(i) }} />);
    screen.getAllByRole('button', { name: 'Stage' })[1].click();
    expect(ran).toEqual([1]);
    expect(screen.queryByText(/This diff is long/)).toBeNull();
  });

  it.each([
    [{ binary: true }, "Binary file. There's no text diff to show."],
    [{ hunks: [] }, "No line changes. Only the file's mode or name changed."],
  ])('%j shows a note', (over, note) => {
    render(<DiffBody diff={diff(over)} />);
    expect(screen.getByText(note)).toBeInTheDocument();
  });

  it('renders markup in a line as text', () => {
    const payload = '<img src=x onerror=alert(1)>';
    const { container } = render(
      <DiffBody diff={diff({ path: 'x.ts', hunks: [hunk(1, () => payload)] })} />,
    );
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain(payload);
  });

  it.each([
    ['a 110,000-character line', 'let a = 1; '.repeat(10_000)],
    ['a 2 MB line', 'var a=1;'.repeat(262_144)],
  ])('shows %s whole, coloured only at its start', (_, long) => {
    const { container } = render(<DiffBody diff={diff({ path: 'min.js', hunks: [hunk(1, () => long)] })} />);
    const code = container.querySelector('.dl .code')!;
    expect(code.textContent).toBe('+' + long);
    const coloured = [...code.querySelectorAll('[class^="tok-"]')];
    expect(coloured.length).toBeGreaterThan(0);
    // Everything after the last coloured token is plain text: the coloured part ends within COLOUR_CHARS.
    const last = coloured.at(-1)!;
    const range = document.createRange();
    range.setStart(code, 0);
    range.setEndAfter(last);
    expect(range.toString().length).toBeLessThanOrEqual(COLOUR_CHARS + 1);
    // Past the first segment a long line is only text, one node per segment.
    const segs = [...code.querySelectorAll('.dseg')];
    expect(segs.length).toBe(Math.ceil(long.length / SEGMENT_CHARS));
    for (const s of segs.slice(1)) expect([...s.childNodes].map((n) => n.nodeType)).toEqual([Node.TEXT_NODE]);
  });

  it.each([
    ['no measure yet', 20_000, null, 0, [0, 4096, 8192, 12288, 16384, 20_000]],
    ['64 a row', 20_000, { cols: 64, mark: 0 }, 0, [0, 4096, 8192, 12288, 16384, 20_000]],
    ['64 a row after a 2-character slot', 9000, { cols: 64, mark: 2 }, 2, [0, 4094, 8190, 9000]],
    ['100 a row', 9000, { cols: 100, mark: 0 }, 0, [0, 4100, 8200, 9000]],
    ['a row wider than a segment', 30_000, { cols: 10_000, mark: 0 }, 0, [0, 10_000, 20_000, 30_000]],
    ['few characters a row', 5000, { cols: 7, mark: 0 }, 0, [0, 4095, 5000]],
  ])('segmentBounds: %s', (_, length, m, markChars, want) => {
    const bounds = segmentBounds(length, m, markChars);
    expect(bounds).toEqual(want);
    // Every piece but the last holds whole rows, and the first all of the coloured start.
    if (m) for (let i = 1; i + 1 < bounds.length; i++) expect((bounds[i] + markChars) % m.cols).toBe(0);
    expect(bounds[1]).toBeGreaterThanOrEqual(Math.min(length, COLOUR_CHARS));
  });

  it('draws lines up to the segment threshold as one text', () => {
    const text = 'x'.repeat(SEGMENT_MIN);
    const { container } = render(<DiffBody diff={diff({ hunks: [hunk(1, () => text)] })} />);
    expect(container.querySelector('.dseg')).toBeNull();
    expect(container.querySelector('.dl .code')!.lastChild!.textContent).toBe(text);
  });

  it('leaves files that are not code uncoloured', () => {
    const { container } = render(<DiffBody diff={diff({ path: 'notes.md', hunks: [hunk(1, () => 'return foo(1)')] })} />);
    expect(container.querySelector('[class^="tok-"]')).toBeNull();
  });
});

describe('badges and counts', () => {
  it.each([
    ['added', 'A', 'a', 'Added'],
    ['untracked', 'A', 'a', 'Added, untracked'],
    ['deleted', 'D', 'd', 'Deleted'],
    ['renamed', 'R', 'm', 'Renamed'],
    ['conflicted', 'C', 'd', 'Conflicted'],
    ['typechange', 'T', 'm', 'Type changed'],
    ['modified', 'M', 'm', 'Modified'],
    ['somethingNew', 'M', 'm', 'Modified'],
    ['toString', 'M', 'm', 'Modified'],
  ])('%s', (kind, letter, cls, label) => {
    expect(changeBadge(kind)).toEqual({ letter, cls, label });
  });

  it.each([
    [null, null, 'bin'],
    [0, 0, ''],
    [undefined, undefined, ''],
    [3, 0, '+3'],
    [0, 2, '−2'],
    [5, 1, '+5−1'],
  ])('LineStat(%s, %s) reads %j', (a, d, text) => {
    const { container } = render(<LineStat additions={a} deletions={d} />);
    expect(container.textContent).toBe(text);
  });
});

import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { highlightCode, isCodePath, type Token } from './highlight';
import { COLOUR_CHARS, DiffBody, budgetHunks } from './DiffBody';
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

describe('DiffBody', () => {
  // Rendering 5000 lines in jsdom takes seconds on a busy machine.
  it('stops after 5000 lines and says so', { timeout: 60_000 }, () => {
    const { container } = render(<DiffBody diff={diff({ hunks: [hunk(3000), hunk(3000), hunk(3000)] })} />);
    expect(container.querySelectorAll('.hunk')).toHaveLength(2);
    const blocks = container.querySelectorAll('.hunk-block');
    expect(blocks[0].querySelectorAll('.dl')).toHaveLength(3000);
    expect(blocks[1].querySelectorAll('.dl')).toHaveLength(2000);
    expect(screen.getByText(/This diff is long, so the rest isn't shown/)).toBeInTheDocument();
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

  it('colours only the start of a very long line', () => {
    const long = 'let a = 1; '.repeat(10_000);
    const { container } = render(<DiffBody diff={diff({ path: 'min.js', hunks: [hunk(1, () => long)] })} />);
    const code = container.querySelector('.dl .code')!;
    expect(code.textContent).toBe('+' + long);
    const coloured = code.querySelectorAll('[class^="tok-"]');
    expect(coloured.length).toBeGreaterThan(0);
    expect(coloured.length).toBeLessThanOrEqual(COLOUR_CHARS);
    expect(code.lastChild?.nodeType).toBe(Node.TEXT_NODE);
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

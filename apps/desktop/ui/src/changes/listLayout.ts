// The changed-files list's layout: its three groups with their heads, and the
// items drawn for a scroll position. Rows have fixed heights, so every place
// is arithmetic on counts and nothing is measured.
import type { Change } from '../types';
import type { groupChanges } from './model';
import { stagePaths, unstagePaths } from './actions';

/** Above this many rows only the rows in view are drawn. */
export const VIRTUAL_ROWS = 300;
export const ROW_H = 28;
export const HEAD_H = 30;
export const EMPTY_H = 32;

type Head = { t: 'head'; key: string; title: string; count: number; danger?: boolean; bulk?: [string, () => void] };
export type Item = Head | { t: 'row'; key: string; change: Change; pos: number } | { t: 'empty'; key: string; text: string };

/** A group of the list: its header, then its rows or its empty text; `top` and `height` in px. */
export interface Section {
  head: Head;
  rows: Change[];
  /** Position in the order of the first row. */
  first: number;
  empty: string | null;
  top: number;
  height: number;
  /** Index of the header among all items. */
  index: number;
}

/** Items of a section after its header: its rows, or its empty text. */
const bodyItems = (s: Section) => (s.rows.length ? s.rows.length : s.empty ? 1 : 0);

/** The list's groups with their places; rows have fixed heights, so nothing is laid out per row. */
export function listSections(groups: ReturnType<typeof groupChanges>): Section[] {
  const out: Section[] = [];
  let top = 0;
  let first = 0;
  let index = 0;
  const add = (head: Head, rows: Change[], empty: string | null) => {
    const s: Section = { head, rows, first, empty, top, height: 0, index };
    s.height = HEAD_H + (rows.length ? rows.length * ROW_H : empty ? EMPTY_H : 0);
    out.push(s);
    top += s.height;
    first += rows.length;
    index += 1 + bodyItems(s);
  };
  if (groups.conflicted.length)
    add({ t: 'head', key: 'h-c', title: 'Conflicted', count: groups.conflicted.length, danger: true }, groups.conflicted, null);
  const unstagedPaths = groups.unstaged;
  add(
    {
      t: 'head',
      key: 'h-u',
      title: 'Not staged',
      count: groups.unstaged.length,
      bulk: unstagedPaths.length ? ['Stage all', () => void stagePaths(unstagedPaths)] : undefined,
    },
    groups.unstaged,
    'Nothing left to stage.',
  );
  const stagedPaths = groups.staged;
  add(
    {
      t: 'head',
      key: 'h-s',
      title: 'Staged',
      count: groups.staged.length,
      bulk: stagedPaths.length ? ['Unstage all', () => void unstagePaths(stagedPaths)] : undefined,
    },
    groups.staged,
    'Stage a file or a hunk to commit it.',
  );
  return out;
}

const itemCount = (ss: Section[]) => (ss.length ? ss[ss.length - 1].index + 1 + bodyItems(ss[ss.length - 1]) : 0);

/** The item at an index among all items, with its top. */
function itemAt(ss: Section[], k: number): { item: Item; top: number } {
  let s = ss[0];
  for (const x of ss) if (x.index <= k) s = x;
  const j = k - s.index;
  if (j === 0) return { item: s.head, top: s.top };
  if (s.rows.length) {
    const pos = s.first + j - 1;
    const c = s.rows[j - 1];
    return { item: { t: 'row', key: `${c.side}:${c.path}:${pos}`, change: c, pos }, top: s.top + HEAD_H + (j - 1) * ROW_H };
  }
  return { item: { t: 'empty', key: `e-${s.head.key.slice(2)}`, text: s.empty ?? '' }, top: s.top + HEAD_H };
}

/** Index of the last item whose top is at or above y. */
function itemIndexAt(ss: Section[], y: number): number {
  let s = ss[0];
  for (const x of ss) if (x.top <= y) s = x;
  const inBody = y - s.top - HEAD_H;
  if (inBody < 0) return s.index;
  const n = bodyItems(s);
  if (n === 0) return s.index;
  return s.index + 1 + (s.rows.length ? Math.min(n - 1, Math.floor(inBody / ROW_H)) : 0);
}

/** The top of the row at a position in the order. */
export function rowTop(ss: Section[], pos: number): number {
  for (const s of ss) if (pos >= s.first && pos < s.first + s.rows.length) return s.top + HEAD_H + (pos - s.first) * ROW_H;
  return 0;
}

/** The items drawn for a scroll position and view height: those in view and 10 on each side. */
export function listWindow(ss: Section[], scroll: number, view: number): { items: Item[]; padTop: number; padBottom: number } {
  const total = itemCount(ss);
  const height = ss.length ? ss[ss.length - 1].top + ss[ss.length - 1].height : 0;
  const from = Math.max(0, itemIndexAt(ss, scroll) - 10);
  const to = Math.min(total, itemIndexAt(ss, scroll + view) + 1 + 10);
  const items: Item[] = [];
  let padTop = 0;
  let end = height;
  for (let k = from; k < to; k++) {
    const { item, top } = itemAt(ss, k);
    if (k === from) padTop = top;
    items.push(item);
  }
  if (to < total) end = itemAt(ss, to).top;
  return { items, padTop, padBottom: height - end };
}

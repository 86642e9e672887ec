// The Changes tab: the changed files in three groups with the commit box, and
// the selected file's diff (or the conflict resolver for a conflicted file).
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { api, errorMessage } from '../api';
import { openFileSheet } from '../page/overlays';
import { getState, useApp } from '../store';
import { Badge, LineStat, PathText, changeBadge } from '../diff/badges';
import { DiffBody } from '../diff/DiffBody';
import { ConflictResolver } from '../ops/ConflictResolver';
import { nameKey, perStatus, type Change, type FileDiff } from '../types';
import { fileSheetTargets, groupChanges, hunkButtons, nextConflict, selectedPosition, type Groups, type Selection } from './model';
import { stageHunkAt, stagePaths, toggleStaged, unstageHunkAt, unstagePaths } from './actions';
import { CommitBox } from './CommitBox';
import { useViewHeight } from '../ui/windowing';
import './changes.css';

/** Above this many rows only the rows in view are drawn. */
export const VIRTUAL_ROWS = 300;
export const ROW_H = 28;
export const HEAD_H = 30;
export const EMPTY_H = 32;
/** A list is at least this tall: a row within it from the top is in view. */
const SURE_VIEW = 100;

type Head = { t: 'head'; key: string; title: string; count: number; danger?: boolean; bulk?: [string, () => void] };
type Item = Head | { t: 'row'; key: string; change: Change; pos: number } | { t: 'empty'; key: string; text: string };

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

// Computed once per status list, so that switching back to this tab does not regroup 20,000 files.
const groupsOf = perStatus(groupChanges);
const sectionCache = new WeakMap<Groups, Section[]>();
function sectionsOf(groups: Groups): Section[] {
  let s = sectionCache.get(groups);
  if (!s) sectionCache.set(groups, (s = listSections(groups)));
  return s;
}

export const ChangeRow = memo(function ChangeRow(props: {
  change: Change;
  pos: number;
  selected: boolean;
  partly: boolean;
  onSelect: (c: Change) => void;
  fixed: boolean;
}) {
  const { change: c, pos, selected, partly, onSelect, fixed } = props;
  const conflicted = c.kind === 'conflicted';
  // Until the counts are read a row has none, which is not "bin".
  const count = useApp((s) => s.statusCounts)?.get(c);
  return (
    <div
      id={`cf-${pos}`}
      role="option"
      aria-selected={selected}
      className={selected ? 'cf-row sel' : 'cf-row'}
      title={c.oldPath ? `${c.oldPath} → ${c.path}` : c.path}
      style={fixed ? { height: ROW_H } : undefined}
      onClick={() => onSelect(c)}
      onDoubleClick={() => void toggleStaged(c)}
    >
      <Badge kind={c.kind} />
      <PathText path={c.path} tooltip={false} />
      {partly ? <span className="partly">Partly</span> : null}
      {conflicted ? (
        <span className="tag danger">Conflict</span>
      ) : (
        <>
          {count ? <LineStat additions={count.additions} deletions={count.deletions} /> : null}
          <button
            type="button"
            className="btn sm row-act"
            tabIndex={-1}
            onClick={(e) => {
              e.stopPropagation();
              void toggleStaged(c);
            }}
          >
            {c.side === 'unstaged' ? 'Stage' : 'Unstage'}
          </button>
        </>
      )}
    </div>
  );
});

export function ChangesView({ active = true }: { active?: boolean }) {
  const repo = useApp((s) => s.repo?.path ?? null);
  const liveStatus = useApp((s) => s.status);
  const liveVersion = useApp((s) => s.statusVersion);
  // While hidden the view keeps what it showed: a refresh costs it no work
  // (no diff read, no layout) until it is shown again.
  const kept = useRef({ status: liveStatus, version: liveVersion });
  if (active) kept.current = { status: liveStatus, version: liveVersion };
  const [sel, setSel] = useState<Selection | null>(null);
  const select = useCallback((c: Change) => setSel({ path: c.path, side: c.side }), []);
  // A resolved file leaves the conflicted ones: the view goes on to the next that has conflicts.
  const [seen, setSeen] = useState(kept.current.status);
  if (seen !== kept.current.status) {
    setSeen(kept.current.status);
    const moved = nextConflict(groupsOf(seen).conflicted, groupsOf(kept.current.status).conflicted, sel);
    if (moved) setSel(moved);
  }
  return (
    <div className="changes" hidden={!active}>
      <ChangesBody repo={repo} status={kept.current.status} version={kept.current.version} sel={sel} select={select} active={active} />
    </div>
  );
}

const ChangesBody = memo(
  function ChangesBody({
    repo,
    status,
    version,
    sel,
    select,
    active,
  }: {
    repo: string | null;
    status: Change[];
    version: number;
    sel: Selection | null;
    select: (c: Change) => void;
    active: boolean;
  }) {
    const groups = groupsOf(status);
    const pos = selectedPosition(groups.order, sel);
    const change = pos >= 0 ? groups.order[pos] : null;
    return (
      <>
        <div className="changes-side">
          <FileList groups={groups} pos={pos} onSelect={select} active={active} />
          <CommitBox />
        </div>
        <div className="changes-main">
          {change === null ? (
            <>
              <div className="pane-head" />
              <div className="pane-note">No changes. Everything is committed.</div>
            </>
          ) : change.kind === 'conflicted' ? (
            <ConflictResolver key={nameKey(change)} path={change.path} pathRaw={change.pathRaw} />
          ) : (
            <DiffPane repo={repo} change={change} partly={groups.partly.has(change.path)} version={version} active={active} />
          )}
        </div>
      </>
    );
  },
  // Hidden and staying hidden: nothing to draw.
  (a, b) => !a.active && !b.active,
);

/** One item of the list: a file's row, a section head with its bulk action, or a section's empty note. */
function ListItem({
  item: i,
  pos,
  partly,
  onSelect,
  fixed,
}: {
  item: Item;
  pos: number;
  partly: ReadonlySet<string>;
  onSelect: (c: Change) => void;
  fixed: boolean;
}) {
  return i.t === 'row' ? (
    <ChangeRow
      change={i.change}
      pos={i.pos}
      selected={i.pos === pos}
      partly={partly.has(i.change.path)}
      onSelect={onSelect}
      fixed={fixed}
    />
  ) : i.t === 'head' ? (
    <div className={i.danger ? 'cf-head danger' : 'cf-head'} role="presentation" style={fixed ? { height: HEAD_H } : undefined}>
      <span className="grow">
        {i.title} {i.count}
      </span>
      {i.bulk ? (
        <button type="button" className="link-btn" tabIndex={-1} onClick={i.bulk[1]}>
          {i.bulk[0]}
        </button>
      ) : null}
    </div>
  ) : (
    <div className="cf-empty" role="presentation" style={fixed ? { height: EMPTY_H } : undefined}>
      {i.text}
    </div>
  );
}

function FileList({
  groups,
  pos,
  onSelect,
  active,
}: {
  groups: ReturnType<typeof groupChanges>;
  pos: number;
  onSelect: (c: Change) => void;
  active: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(0);
  // Where the list was scrolled to: a hidden view loses its scroll, so it is
  // put back when shown (and the drawn window of a long list with it).
  const kept = useRef(0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!active || !el || el.scrollTop === kept.current) return;
    el.scrollTop = kept.current;
  }, [active]);
  const virtual = groups.order.length > VIRTUAL_ROWS;
  // The list's height, followed after layout, so that neither drawing nor
  // revealing a row has to lay the page out first.
  const viewH = useViewHeight(box, virtual);

  const sections = sectionsOf(groups);

  // A newly selected row is scrolled into view ("nearest"); a refresh leaves the scroll alone.
  useLayoutEffect(() => {
    if (pos < 0) return;
    const el = box.current;
    if (!el) return;
    if (!virtual) {
      document.getElementById(`cf-${pos}`)?.scrollIntoView?.({ block: 'nearest' });
      return;
    }
    const top = rowTop(sections, pos);
    // Before the height is known, a row near the top is in view of any list.
    const view = viewH || (top >= scroll && top + ROW_H <= scroll + SURE_VIEW ? SURE_VIEW : el.clientHeight || 600);
    let next = scroll;
    if (top < next) next = top;
    else if (top + ROW_H > next + view) next = top + ROW_H - view;
    if (next !== scroll) {
      el.scrollTop = next;
      setScroll(next);
    }
    // Only a new selection scrolls: the scroll and heights a refresh brings are read, not followed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pos, virtual]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    const order = groups.order;
    if (order.length === 0) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = Math.max(0, Math.min(order.length - 1, pos + (e.key === 'ArrowDown' ? 1 : -1)));
      onSelect(order[next]);
    } else if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      if (pos >= 0) void toggleStaged(order[pos]);
    }
  };

  let shown: Item[];
  let padTop = 0;
  let padBottom = 0;
  if (virtual) ({ items: shown, padTop, padBottom } = listWindow(sections, scroll, viewH || 600));
  else shown = listWindow(sections, 0, Infinity).items;

  return (
    <div
      ref={box}
      className="cf-list"
      role="listbox"
      tabIndex={0}
      aria-label="Changed files"
      aria-activedescendant={pos >= 0 ? `cf-${pos}` : undefined}
      onKeyDown={onKeyDown}
      onScroll={(e) => {
        if (!active) return;
        kept.current = e.currentTarget.scrollTop;
        if (virtual) setScroll(kept.current);
      }}
    >
      {padTop ? <div style={{ height: padTop }} aria-hidden="true" /> : null}
      {shown.map((i) => (
        <ListItem key={i.key} item={i} pos={pos} partly={groups.partly} onSelect={onSelect} fixed={virtual} />
      ))}
      {padBottom ? <div style={{ height: padBottom }} aria-hidden="true" /> : null}
    </div>
  );
}

interface Loaded {
  key: string;
  diff: FileDiff;
}

/** Above a file's diff: its kind, line counts, Blame and History, and Stage or Unstage. */
function DiffHead({
  change,
  partly,
  diff,
  targets,
}: {
  change: Change;
  partly: boolean;
  diff: FileDiff | null;
  targets: ReturnType<typeof fileSheetTargets>;
}) {
  return (
    <div className="pane-head">
      <Badge kind={change.kind} />
      <PathText path={change.path} />
      <span className="dim">
        {changeBadge(change.kind).label}
        {partly ? ', partly staged' : ''}
      </span>
      {diff ? (
        <span className="stat mono">
          {diff.additions ? <span className="add">+{diff.additions}</span> : null}
          {diff.deletions ? <span className="del">−{diff.deletions}</span> : null}
        </span>
      ) : null}
      <span className="grow" />
      {targets ? (
        <>
          {targets.blame ? (
            <button
              type="button"
              className="btn sm"
              title="Who last changed each line"
              onClick={() => openFileSheet(targets.blame!, 'blame', targets.blame!.rev)}
            >
              Blame
            </button>
          ) : null}
          <button
            type="button"
            className="btn sm"
            title="Every commit that changed this file"
            onClick={() => openFileSheet(targets.history, 'history', targets.history.rev)}
          >
            History
          </button>
        </>
      ) : null}
      <button type="button" className="btn sm" onClick={() => void toggleStaged(change)}>
        {change.side === 'unstaged' ? 'Stage file' : 'Unstage file'}
      </button>
    </div>
  );
}

function DiffPane({
  repo,
  change,
  partly,
  version,
  active,
}: {
  repo: string | null;
  change: Change;
  partly: boolean;
  version: number;
  active: boolean;
}) {
  const key = `${change.side}\n${change.path}`;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  // The file whose whole diff was asked for: another file, or this one chosen
  // again, shows its start again (and the long diff's memory goes).
  const [wholeKey, setWholeKey] = useState<string | null>(null);
  const whole = wholeKey === key;
  const [error, setError] = useState<{ key: string; text: string } | null>(null);
  const gen = useRef(0);
  const body = useRef<HTMLDivElement>(null);
  const headOid = useApp((s) => s.repo?.head.oid ?? null);

  useEffect(() => {
    if (!repo) return;
    const g = ++gen.current;
    api.fileDiff(repo, { path: change.path, pathRaw: change.pathRaw }, change.side, whole).then(
      (diff) => {
        if (g !== gen.current || getState().repo?.path !== repo) return;
        setLoaded({ key, diff });
        setError(null);
      },
      (e) => {
        if (g !== gen.current || getState().repo?.path !== repo) return;
        setError({ key, text: errorMessage(e) });
      },
    );
    // A reply for an earlier selection is dropped by the generation check.
  }, [repo, change.path, change.pathRaw, change.side, version, key, whole]);

  // A new file or side starts at the top; a refresh keeps the place.
  // (A new pane is at the top already; setting the scroll would lay the page out before its first frame.)
  const shownKey = useRef(key);
  // Where the diff was scrolled to: a hidden view loses its scroll, so it is put back when shown.
  const top = useRef(0);
  useLayoutEffect(() => {
    if (shownKey.current === key) return;
    shownKey.current = key;
    setWholeKey(null);
    top.current = 0;
    if (body.current) body.current.scrollTop = 0;
  }, [key]);
  useLayoutEffect(() => {
    if (active && body.current && top.current > 0 && body.current.scrollTop !== top.current) body.current.scrollTop = top.current;
  }, [active]);

  const diff = loaded && loaded.key === key ? loaded.diff : null;
  const targets = fileSheetTargets(change, headOid);
  const hunkLabel = diff ? hunkButtons(change, diff, partly) : null;
  const hunkAction = hunkLabel
    ? {
        label: hunkLabel,
        run: (i: number) => {
          const header = diff!.hunks[i]?.header ?? '';
          void (change.side === 'unstaged'
            ? stageHunkAt(change, i, header)
            : unstageHunkAt(change, i, header));
        },
      }
    : null;

  return (
    <>
      <DiffHead change={change} partly={partly} diff={diff} targets={targets} />
      <div
        className="pane-body"
        ref={body}
        onScroll={(e) => {
          if (active) top.current = e.currentTarget.scrollTop;
        }}
      >
        {error && error.key === key && !diff ? (
          <div className="pane-note">{error.text}</div>
        ) : diff ? (
          <DiffBody diff={diff} hunkAction={hunkAction} whole={whole} onWhole={() => setWholeKey(key)} />
        ) : null}
      </div>
    </>
  );
}

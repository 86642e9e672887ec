// The History tab: a virtualised commit list with the lane graph, the find bar and the commit menu.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { useApp, type SearchState } from '../store';
import { windowPart } from '../windowState';
import { selectRow } from './selection';
import { setTab } from '../chrome/viewTab';
import { ensureHistoryRange, ensureHistoryRows, historyCache, useHistory } from './cache';
import { drawGraph, drawUncommitted, graphGeometry } from './graph';
import { ROW_H, keyTarget, pageRows, rowWindow, scrollToReveal, indexInSorted, type ListGeometry } from './window';
import {
  displayCount,
  isDimmed,
  isFiltered,
  positionOfRow,
  rowAtPosition,
  selectPosition,
} from './selection';
import { copyCommitHash, openCommitMenu } from './commitMenu';
import { HISTORY_LIST_ID } from './find';
import { FindBar } from './FindBar';
import { MiddleText } from '../ui/MiddleText';
import { Visible } from '../ui/Visible';
import { useMinuteClock } from '../diff/useMinuteClock';
import { plural, relativeTime } from '../format';
import type { LogRow, RefLabel } from '../types';
import { localDateTime } from './records';
import { changedPathCount } from '../changes/model';
import './history.css';

export function RefChip({ label, siblings }: { label: RefLabel; siblings?: string[] }) {
  const cls =
    label.kind === 'head' || label.current
      ? 'ref head'
      : label.kind === 'local'
        ? 'ref branch'
        : label.kind === 'remote'
          ? 'ref remote'
          : 'ref tag';
  return <MiddleText className={cls} text={label.name} title={label.name} siblings={siblings} />;
}

interface RowProps {
  index: number;
  row: LogRow | undefined;
  selected: boolean;
  dim: boolean;
  now: number;
  onPick: (index: number, e: MouseEvent) => void;
  onMenu: (index: number, e: MouseEvent) => void;
}

export const HistoryRow = memo(function HistoryRow({ index, row, selected, dim, now, onPick, onMenu }: RowProps) {
  if (!row) {
    return (
      <div className="row ph" id={`commit-${index}`} role="option" aria-selected={selected} aria-busy="true">
        <span className="c-graph" />
        <span className="c-desc">
          <span className="ph-bar" />
        </span>
      </div>
    );
  }
  const cls = ['row', selected ? 'on' : '', dim ? 'dim' : ''].filter(Boolean).join(' ');
  return (
    <div
      className={cls}
      id={`commit-${index}`}
      role="option"
      aria-selected={selected}
      onMouseDown={(e) => e.preventDefault()}
      onClick={(e) => onPick(index, e)}
      onContextMenu={(e) => onMenu(index, e)}
    >
      <span className="c-graph" />
      <span className="c-desc">
        {row.refs.map((r, i) => (
          <RefChip key={i} label={r} siblings={row.refs.length > 1 ? row.refs.map((x) => x.name) : undefined} />
        ))}
        {/* Its own length bounds its minimum: a short summary leaves the labels their room. */}
        <span className="summary" title={row.summary} style={{ '--summary-w': `${row.summary.length + 1}ch` } as CSSProperties}>
          {row.summary}
        </span>
      </span>
      <span className="c-author" title={row.authorEmail}>
        <Visible text={row.authorName} />
      </span>
      <span className="c-date" title={localDateTime(row.time)}>
        {relativeTime(row.time, now)}
      </span>
      <span className="c-hash mono">{row.short}</span>
    </div>
  );
});

function UncommittedRow({ files, width, step, lane, scheme }: { files: number; width: number; step: number; lane: number; scheme: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    if (canvas.current) drawUncommitted(canvas.current, width, step, lane);
  }, [width, step, lane, scheme]);
  return (
    <button type="button" className="row wip" onClick={() => setTab('changes')}>
      <span className="c-graph">
        <canvas ref={canvas} aria-hidden="true" />
      </span>
      <span className="c-desc">
        <b>Uncommitted changes</b>
      </span>
      <span className="c-author warn">{plural(files, 'file')}</span>
      <span className="c-date" />
      <span className="c-hash" />
    </button>
  );
}

function useSize(el: HTMLElement | null, watch: unknown): { width: number; height: number } {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    if (!el) {
      setSize({ width: 0, height: 0 });
      return;
    }
    const read = () =>
      setSize((old) =>
        old.width === el.clientWidth && old.height === el.clientHeight
          ? old
          : { width: el.clientWidth, height: el.clientHeight },
      );
    read();
    if (typeof ResizeObserver === 'function') {
      const ro = new ResizeObserver(read);
      ro.observe(el);
      return () => ro.disconnect();
    }
    window.addEventListener('resize', read);
    return () => window.removeEventListener('resize', read);
  }, [el, watch]);
  return size;
}

/** Placeholder rows shown while the first page loads and the view is not measured yet. */
const PLACEHOLDER_ROWS = 20;

/** Where the list was, kept across tab switches and remounts of the view. */
const scrollMemory = windowPart(() => ({
  repo: null as string | null,
  top: 0,
  shownPos: -1,
  shownOid: null as string | null,
  // The list the shown position was in: the whole history, or the matches of one search.
  shownList: null as number[] | null,
}));

/**
 * Keeps the scroll position across tab switches (also when the view is
 * unmounted meanwhile); a new repository starts at the top. Returns the
 * scroll handler.
 */
function useScrollMemory(
  scroller: HTMLDivElement | null,
  path: string | null,
  active: boolean,
  setScroll: (top: number) => void,
): () => void {
  useLayoutEffect(() => {
    if (!scroller) return;
    const memory = scrollMemory();
    if (memory.repo !== path) Object.assign(memory, { repo: path, top: 0, shownPos: -1, shownOid: null, shownList: null });
    if (!active) return;
    scroller.scrollTop = memory.top;
    setScroll(scroller.scrollTop);
  }, [path, scroller, active, setScroll]);
  return () => {
    if (!scroller || !active) return;
    scrollMemory().top = scroller.scrollTop;
    setScroll(scroller.scrollTop);
  };
}

/** Asks the history cache for the rows the window shows (the matches' rows when filtered). */
function useWindowRows(
  win: { first: number; end: number },
  mine: boolean,
  cacheRepo: string | null,
  path: string | undefined,
  search: SearchState,
  count: number,
): void {
  const filtered = isFiltered(search);
  const matchesKey = search.matches;
  useEffect(() => {
    if (!mine) return;
    const stop = Math.max(win.end, win.first + 1);
    if (!filtered) ensureHistoryRange(win.first, stop);
    else {
      const wanted: number[] = [];
      for (let p = win.first; p < Math.min(stop, count); p++) wanted.push(rowAtPosition(p, search));
      if (wanted.length) ensureHistoryRows(wanted);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [win.first, win.end, mine, cacheRepo, path, filtered, matchesKey]);
}

/** The selected row stays in view. */
function useSelectionInView({
  scroller,
  measured,
  active,
  selPos,
  selOid,
  count,
  g,
  search,
  setScroll,
}: {
  scroller: HTMLDivElement | null;
  measured: boolean;
  active: boolean;
  selPos: number;
  selOid: string | null;
  count: number;
  g: ListGeometry;
  search: SearchState;
  setScroll: (top: number) => void;
}): void {
  const filtered = isFiltered(search);
  const matchesKey = search.matches;
  useLayoutEffect(() => {
    // Not measured yet (hidden, or before the first layout): nothing to keep in view.
    if (!scroller || !measured || !active || selPos < 0 || selPos >= count) return;
    const memory = scrollMemory();
    // Only a change of the selected position scrolls; coming back to the tab keeps its place.
    if (memory.shownPos === selPos) {
      memory.shownOid = selOid;
      return;
    }
    const list = isFiltered(search) ? search.matches : null;
    const moved = selOid !== null && selOid === memory.shownOid && list === memory.shownList;
    memory.shownPos = selPos;
    memory.shownOid = selOid;
    memory.shownList = list;
    // The selected commit moved because commits came in above it: a list at
    // its top stays there, so the new commits show. A commit that moved
    // because the list became another (a search's matches) is brought into view.
    if (moved && scroller.scrollTop <= 0) return;
    const target = scrollToReveal(selPos, scroller.scrollTop, g);
    if (target === null) return;
    scroller.scrollTop = target;
    memory.top = scroller.scrollTop;
    setScroll(scroller.scrollTop);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selPos, selOid, scroller, measured, active, filtered, matchesKey]);
}

function HistoryHeader() {
  return (
    <div className="hist-header row">
      <span className="c-graph" />
      <span className="c-desc">Description</span>
      <span className="c-author">Author</span>
      <span className="c-date">Date</span>
      <span className="c-hash">Commit</span>
    </div>
  );
}

/** The rows of the window, dimmed where they are not matches; `selIndex` -1: none shown selected. */
function WindowRows({
  rows,
  first,
  search,
  selIndex,
  now,
  onPick,
  onMenu,
}: {
  rows: (LogRow | null)[];
  first: number;
  search: SearchState;
  selIndex: number;
  now: number;
  onPick: (index: number) => void;
  onMenu: (index: number, e: MouseEvent) => void;
}) {
  const dimmed = isDimmed(search);
  return (
    <>
    {rows.map((row, t) => {
      const pos = first + t;
      const index = rowAtPosition(pos, search);
      const dim = dimmed && indexInSorted(search.matches!, index) < 0;
      return (
        <HistoryRow
          key={index}
          index={index}
          row={row ?? undefined}
          selected={index === selIndex}
          dim={dim}
          now={now}
          onPick={onPick}
          onMenu={onMenu}
        />
      );
    })}
    </>
  );
}

/** A click selects the row and gives the list the focus, without scrolling it. */
function pickRow(index: number, list: HTMLElement | null): void {
  selectRow(index);
  list?.focus({ preventScroll: true });
}

function onRowMenu(index: number, e: MouseEvent): void {
  e.preventDefault();
  openCommitMenu(index, { x: e.clientX, y: e.clientY });
}

function textSelected(): boolean {
  const sel = typeof window.getSelection === 'function' ? window.getSelection() : null;
  return !!sel && !sel.isCollapsed && sel.toString() !== '';
}

/** The list's keys: the menu key opens the commit menu, Ctrl+C copies its hash, the moving keys select another row. */
function onListKey(e: KeyboardEvent<HTMLDivElement>, selIndex: number, selPos: number, count: number, viewHeight: number): void {
  if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
    e.preventDefault();
    openCommitMenu(selIndex);
    return;
  }
  // Ctrl+C with no text selected copies the selected commit's hash, as its menu's "Copy commit hash" does.
  if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'c' && !textSelected()) {
    const row = historyCache().rows.get(selIndex);
    if (!row) return;
    e.preventDefault();
    copyCommitHash(row);
    return;
  }
  if (e.metaKey || e.ctrlKey || e.altKey) return;
  const to = keyTarget(e.key, selPos >= 0 ? selPos : 0, count, pageRows(viewHeight));
  if (to === null) return;
  e.preventDefault();
  selectPosition(to);
}

export function HistoryView({ active = true }: { active?: boolean }) {
  const repo = useApp((s) => s.repo);
  const search = useApp((s) => s.search);
  const status = useApp((s) => s.status);
  const selIndex = useApp((s) => s.selIndex);
  const selOid = useApp((s) => s.selOid);
  const scheme = useApp((s) => s.scheme);
  const cacheRepo = useHistory((c) => c.repo);
  const loaded = useHistory((c) => c.loaded);
  const total = useHistory((c) => c.total);
  const maxLanes = useHistory((c) => c.maxLanes);
  const rows = useHistory((c) => c.rows);
  const byOid = useHistory((c) => c.byOid);
  const version = useHistory((c) => c.version);
  const now = useMinuteClock();

  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [findEl, setFindEl] = useState<HTMLDivElement | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [scroll, setScroll] = useState(0);

  const view = useSize(scroller, active);
  const find = useSize(findEl, search.open);

  const mine = cacheRepo !== null && cacheRepo === repo?.path;
  // Until the first page arrives the list is a screenful of placeholder rows.
  const loading = repo != null && !(mine && loaded);
  const filtered = isFiltered(search);
  const count = displayCount(total, search);
  const showWip = status.length > 0 && !filtered;
  const head = ROW_H + (search.open ? find.height : 0);
  const start = head + (showWip ? ROW_H : 0);
  const measured = view.height > 0;
  const shownCount = loading ? (measured ? Math.max(1, Math.ceil((view.height - start) / ROW_H)) : PLACEHOLDER_ROWS) : count;
  const g: ListGeometry = { count: shownCount, start, head, viewHeight: view.height };
  const win = rowWindow(scroll, g);
  const geo = graphGeometry(maxLanes, view.width);
  const selPos = positionOfRow(selIndex, search);
  const headOid = repo?.head.oid ?? null;
  const headIndex = headOid !== null ? byOid.get(headOid) : undefined;
  const headLane = (headIndex !== undefined ? rows.get(headIndex)?.lane : undefined) ?? 0;

  const onScroll = useScrollMemory(scroller, repo?.path ?? null, active, setScroll);

  const matchesKey = search.matches;
  useWindowRows(win, mine, cacheRepo, repo?.path, search, count);

  useSelectionInView({ scroller, measured, active, selPos, selOid, count, g, search, setScroll });

  const windowRows: (LogRow | null)[] = [];
  for (let p = win.first; p < win.end; p++) windowRows.push(rows.get(rowAtPosition(p, search)) ?? null);
  const dashedTo =
    showWip && headIndex !== undefined && headIndex >= win.first && headIndex < win.end ? headIndex - win.first : null;

  useLayoutEffect(() => {
    if (!canvas.current || !active) return;
    drawGraph(canvas.current, windowRows, {
      width: geo.width,
      step: geo.step,
      headOid,
      dashedTo,
      dashedLane: headLane,
      dotsOnly: filtered,
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [win.first, win.end, version, geo.width, geo.step, headOid, headIndex, headLane, dashedTo, scheme, active, filtered, matchesKey]);

  const onPick = useCallback((index: number) => pickRow(index, list.current), []);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => onListKey(e, selIndex, selPos, count, view.height);

  const note =
    loaded && mine && total === 0
      ? 'No commits yet. Stage your files in Changes and make the first commit.'
      : filtered && search.matches!.length === 0
        ? 'No commits match. Loosen a filter, or untick Only matches to see the whole history.'
        : null;
  const files = changedPathCount(status);
  const style = { '--graph-w': `${geo.width}px`, '--find-h': `${search.open ? find.height : 0}px` } as CSSProperties;

  return (
    <section className="history" hidden={!active} aria-label="History" style={style}>
      <div className="hist-scroll" ref={setScroller} onScroll={onScroll}>
        {search.open ? (
          <div className="find-sticky" ref={setFindEl}>
            <FindBar />
          </div>
        ) : null}
        <HistoryHeader />
        {showWip ? <UncommittedRow files={files} width={geo.width} step={geo.step} lane={headLane} scheme={scheme} /> : null}
        {note !== null ? (
          <div className="hist-empty">{note}</div>
        ) : (
          <div
            ref={list}
            id={HISTORY_LIST_ID}
            className="hist-list"
            role="listbox"
            tabIndex={0}
            aria-label={filtered ? 'Matching commits' : 'Commits'}
            aria-busy={loading || undefined}
            aria-activedescendant={
              !loading && selPos >= 0 && selPos >= win.first && selPos < win.end ? `commit-${selIndex}` : undefined
            }
            onKeyDown={onKeyDown}
            style={{ height: win.height }}
          >
            <div className="hist-block" style={{ top: win.top }}>
              <canvas ref={canvas} className="hist-canvas" aria-hidden="true" />
              <WindowRows
                rows={windowRows}
                first={win.first}
                search={search}
                selIndex={loading ? -1 : selIndex}
                now={now}
                onPick={onPick}
                onMenu={onRowMenu}
              />
            </div>
          </div>
        )}
      </div>
    </section>
  );
}

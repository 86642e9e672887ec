// The changed files in their groups: a listbox of rows with Stage and
// Unstage, drawn in full or, when long, only around the scroll position.
import { memo, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useApp } from '../store';
import { Badge, LineStat, PathText } from '../diff/badges';
import type { Change } from '../types';
import type { Groups, groupChanges } from './model';
import { toggleStaged } from './actions';
import { EMPTY_H, HEAD_H, ROW_H, VIRTUAL_ROWS, listSections, listWindow, rowTop, type Item, type Section } from './listLayout';
import { useViewHeight } from '../ui/windowing';

/** A list is at least this tall: a row within it from the top is in view. */
const SURE_VIEW = 100;

// Laid out once per grouping, which is itself computed once per status list.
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

export function FileList({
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

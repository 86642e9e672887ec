// The command palette and the repository switcher: one searchable list.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { getState, useApp } from '../store';
import { historyCache } from '../history/cache';
import { keyHint } from '../platform';
import { closeAll } from '../page/overlays';
import { SheetFrame } from '../ui/SheetFrame';
import { Icon } from '../ui/Icon';
import { Visible } from '../ui/Visible';
import { askOnHead, knownOnHead } from '../history/commitMenu';
import { jumpEntry, paletteList, queryWords, type Entry, type EntryContext, type PaletteMode } from './entries';
import type { LogRow } from '../types';
import { GROUP_H, ITEM_H, closePalette, layoutRows, scrollToShow, visibleRange, type ListLayout } from './palette';
import './palette.css';

const TEXTS = {
  commands: {
    name: 'Command',
    placeholder: 'Type a command, a branch or a commit hash',
    label: 'Command palette',
    none: 'No command matches',
  },
  repos: {
    name: 'Repository',
    placeholder: 'Switch to a repository or worktree',
    label: 'Switch repository',
    none: 'No repository matches',
  },
} as const;

/** The list's height: at most 420 pixels or 56 % of the window. */
const viewportHeight = () => Math.min(420, Math.floor(window.innerHeight * 0.56));

export function CommandPalette() {
  const open = useApp((s) => s.palette);
  const mode = useApp((s) => s.paletteMode);
  if (!open) return null;
  return <PaletteBox key={mode} mode={mode} />;
}

/** Runs an entry: the palette closes first. */
function runEntry(entry: Entry): void {
  closePalette();
  entry.run();
}

/** The most branch tips the palette asks about when it opens; the others' merge entries stay. */
const ASKED_TIPS = 64;

/** What the entries read besides the state: the selected row and what is known of commits on HEAD. */
function entryContext(selectedRow: LogRow | undefined): EntryContext {
  return {
    selectedRow,
    selectedOnHead: selectedRow && knownOnHead(selectedRow.oid),
    inHead: (oid) => knownOnHead(oid) === true,
  };
}

/** The palette's list, built once from the state at the moment it opens. */
function usePaletteList(mode: PaletteMode) {
  const [selectedRow] = useState(() => historyCache().rows.get(getState().selIndex));
  const [list, setList] = useState(() => paletteList(mode, getState(), entryContext(selectedRow)));
  // Entries that depend on a commit being on HEAD (the selected commit's
  // cherry-pick, the branches' merges) are made again once the answers come.
  useEffect(() => {
    const s = getState();
    if (mode !== 'commands' || !s.repo) return;
    let live = true;
    const remake = () => {
      if (live) setList(paletteList(mode, getState(), entryContext(selectedRow)));
    };
    if (s.tab === 'history' && s.selOid && selectedRow && knownOnHead(selectedRow.oid) === undefined)
      void askOnHead(selectedRow.oid).then(remake);
    const tips = new Set<string>();
    for (const b of s.branches) {
      if (tips.size >= ASKED_TIPS) break;
      if (!b.current && knownOnHead(b.oid) === undefined) tips.add(b.oid);
    }
    if (tips.size > 0) void Promise.all([...tips].map((oid) => askOnHead(oid))).then(remake);
    return () => {
      live = false;
    };
  }, [mode, selectedRow]);
  // What searching needs is prepared right after the list is first drawn,
  // or at the first keystroke when that comes sooner.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => list.prepare(), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [list]);
  return list;
}

/** The positions in the list that match the query, in list order. */
function useMatches(list: ReturnType<typeof paletteList>, query: string): Int32Array {
  // Typing on extends the last query, so only its matches are searched again.
  const last = useRef<{ query: string; positions: Int32Array } | null>(null);
  const positions = useMemo(() => {
    const words = queryWords(query);
    let result: Int32Array;
    if (words.length === 0) {
      result = new Int32Array(list.count);
      for (let i = 0; i < result.length; i++) result[i] = i;
    } else {
      const prev = last.current;
      const among = prev && query.startsWith(prev.query) ? prev.positions : undefined;
      result = list.match(words, among);
    }
    last.current = { query, positions: result };
    return result;
  }, [list, query]);
  return positions;
}

/** The rows in view: group headings and entries, placed at their tops in the list. */
function PaletteRows({
  layout,
  rows,
  entryAt,
  hi,
  optionId,
  onHover,
}: {
  layout: ListLayout;
  rows: number[];
  entryAt: (i: number) => Entry;
  hi: number;
  optionId: (i: number) => string;
  onHover: (i: number) => void;
}) {
  return (
    <div className="p-rows" style={{ height: layout.height }}>
      {rows.map((r) => {
        const i = layout.item[r];
        const top = layout.top[r];
        if (i < 0)
          return (
            <div key={`g${top}`} className="p-group" role="presentation" style={{ top, height: GROUP_H }}>
              {entryAt(layout.item[r + 1]).group}
            </div>
          );
        return (
          <PaletteItem
            key={`i${i}`}
            id={optionId(i)}
            entry={entryAt(i)}
            on={i === hi}
            top={top}
            onHover={() => {
              if (i !== hi) onHover(i);
            }}
          />
        );
      })}
    </div>
  );
}

function PaletteBox({ mode }: { mode: PaletteMode }) {
  const list = usePaletteList(mode);
  // What the jump entry reads of the repository, as it was when the palette opened.
  const [jumpRepo] = useState(() => {
    const s = getState();
    return s.repo ? { stashes: s.stashes, branches: s.branches, tags: s.tags } : null;
  });
  const [query, setQuery] = useState('');
  const [remembered, setRemembered] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const keyed = useRef(false);
  const t = TEXTS[mode];

  const positions = useMatches(list, query);
  const jump = useMemo(() => jumpEntry(query, mode, jumpRepo), [query, mode, jumpRepo]);
  const count = positions.length + (jump ? 1 : 0);
  const entryAt = (i: number): Entry => (i < positions.length ? list.entry(positions[i]) : jump!);
  const layout = useMemo(
    () => layoutRows(count, (i) => (i < positions.length ? list.group(positions[i]) : jump!.group)),
    [count, positions, list, jump],
  );
  const hi = Math.min(remembered, count - 1);
  const viewport = viewportHeight();

  // The highlighted entry moved by the keyboard is scrolled into view.
  useLayoutEffect(() => {
    if (!keyed.current || hi < 0) return;
    keyed.current = false;
    const el = box.current;
    if (!el) return;
    const next = scrollToShow(layout, layout.itemRow[hi], el.scrollTop, viewport);
    if (next !== el.scrollTop) {
      el.scrollTop = next;
      setScrollTop(next);
    }
  }, [hi, layout, viewport]);

  const move = (dir: 1 | -1) => {
    if (count === 0) return;
    keyed.current = true;
    setRemembered((((hi < 0 ? 0 : hi) + dir) % count + count) % count);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      move(e.key === 'ArrowDown' ? 1 : -1);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (hi >= 0) runEntry(entryAt(hi));
    }
  };

  const [start, end] = visibleRange(layout, scrollTop, viewport);
  const shown: number[] = [];
  for (let r = start; r < end; r++) shown.push(r);
  // The highlighted entry stays in the document, so the input can point at it.
  if (hi >= 0) {
    const r = layout.itemRow[hi];
    if (r < start || r >= end) shown.push(r);
  }
  const optionId = (i: number) => `p-opt-${i}`;

  return (
    <SheetFrame label={t.label} className="palette" onClose={closeAll}>
      <div className="p-search">
        <Icon name="search" />
        <input
          className="p-input"
          role="combobox"
          aria-label={t.name}
          aria-expanded="true"
          aria-controls="p-list"
          aria-autocomplete="list"
          aria-activedescendant={hi >= 0 ? optionId(hi) : undefined}
          placeholder={t.placeholder}
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          data-autofocus=""
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setRemembered(0);
            // Touching the list's position lays the page out at once, so only when it moves.
            if (scrollTop !== 0) {
              setScrollTop(0);
              if (box.current) box.current.scrollTop = 0;
            }
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      <div
        ref={box}
        id="p-list"
        className="p-list"
        role="listbox"
        aria-label={t.label}
        data-query={query}
        data-count={count}
        style={{ maxHeight: viewport }}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        onMouseDown={(e) => e.preventDefault()}
      >
        {count === 0 ? (
          <div className="p-empty">{`${t.none} “${query}”.`}</div>
        ) : (
          <PaletteRows layout={layout} rows={shown} entryAt={entryAt} hi={hi} optionId={optionId} onHover={setRemembered} />
        )}
      </div>
      <div className="p-foot">
        <span>↑↓ to move</span>
        <span>{keyHint('⏎ to run')}</span>
        <span>esc to close</span>
      </div>
    </SheetFrame>
  );
}

interface ItemProps {
  id: string;
  entry: Entry;
  on: boolean;
  top: number;
  onHover: () => void;
}

function PaletteItem({ id, entry, on, top, onHover }: ItemProps) {
  return (
    <div
      id={id}
      role="option"
      aria-selected={on}
      className={on ? 'p-item on' : 'p-item'}
      style={{ top, height: ITEM_H }}
      onMouseMove={onHover}
      onClick={() => runEntry(entry)}
    >
      <Icon name={entry.icon} />
      <span className="grow">
        <Visible text={entry.label} />
      </span>
      {entry.hint ? <span className="hint">{keyHint(entry.hint)}</span> : null}
    </div>
  );
}

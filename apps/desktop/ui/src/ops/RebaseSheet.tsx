// The interactive rebase sheet: reorder the commits, set their actions, start.
import {
  useEffect,
  useRef,
  useState,
  type DOMAttributes,
  type KeyboardEvent,
  type PointerEvent,
  type RefObject,
} from 'react';
import { api, errorMessage } from '../api';
import { getState, set, useApp, useBusy } from '../store';
import { keyHint } from '../platform';
import { closeAll } from '../page/overlays';
import { SheetFrame } from '../ui/SheetFrame';
import { plural } from '../format';
import { startRebase } from './operations';
import {
  ACTIONS,
  baseLabel,
  dragTarget,
  isChanged,
  isJoining,
  moveRow,
  payload,
  problemText,
  withAction,
  type PlanRow,
  type RowBox,
  type TodoAction,
} from './rebase';
import './ops.css';
import { FieldError } from '../ui/FieldError';

export function RebaseSheet() {
  const sheet = useApp((s) => s.sheet);
  const base = useApp((s) => s.rebaseBase);
  const open = useApp((s) => s.repo !== null);
  if (sheet !== 'rebase' || base === null || !open) return null;
  return <RebaseBox key={base} base={base} />;
}

interface Drag {
  from: number;
  startY: number;
  boxes: RowBox[];
  dy: number;
  target: number;
  pointer: number;
}

const INTERACTIVE = 'select, textarea, input, button';

/**
 * The plan the backend proposes for the commits after `base` as the user
 * edits it, and the oids in the proposed order.
 */
function useRebasePlan(repo: string, base: string) {
  const [rows, setRows] = useState<PlanRow[] | null>(null);
  const [planned, setPlanned] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.rebasePlan(repo, base).then(
      (items) => {
        if (!live) return;
        const plan = items;
        setRows(plan.map((i) => ({ ...i, original: null })));
        setPlanned(plan.map((i) => i.oid));
      },
      (e) => {
        if (live) setError(errorMessage(e));
      },
    );
    return () => {
      live = false;
    };
  }, [repo, base]);
  // A reword starts from the commit's whole message, read once per commit.
  const readWholeMessage = (oid: string) => {
    api.commitDetail(repo, oid).then(
      (d) => {
        const whole = (d?.message ?? '').trim();
        if (!whole) return;
        setRows((rs) =>
          rs
            ? rs.map((r) =>
                r.oid !== oid
                  ? r
                  : {
                      ...r,
                      original: whole,
                      message: r.action === 'reword' && r.message === r.summary ? whole : r.message,
                    },
              )
            : rs,
        );
      },
      () => {},
    );
  };

  const setAction = (i: number, action: TodoAction) => {
    if (!rows) return;
    const next = withAction(rows, i, action);
    if (!next) return;
    setRows(next);
    const r = rows[i];
    if (action === 'reword' && r.original === null && r.message === null) readWholeMessage(r.oid);
  };

  const setMessage = (i: number, message: string) =>
    setRows((rs) => (rs ? rs.map((x, k) => (k === i ? { ...x, message } : x)) : rs));
  return { rows, setRows, planned, error, setAction, setMessage };
}

/** Dragging a row by the pointer: the lifted row follows it, the rows it passes make room. */
function useRowDrag(list: RefObject<HTMLDivElement | null>, move: (from: number, to: number) => void) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const onPointerDown = (i: number) => (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest(INTERACTIVE) || !list.current) return;
    const boxes = [...list.current.querySelectorAll<HTMLElement>('.todo-i')].map((el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, height: r.height };
    });
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDrag({ from: i, startY: e.clientY, boxes, dy: 0, target: i, pointer: e.pointerId });
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    const dy = e.clientY - drag.startY;
    setDrag({ ...drag, dy, target: dragTarget(drag.boxes, drag.from, dy) });
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    setDrag(null);
    if (drag.target !== drag.from) move(drag.from, drag.target);
  };
  /** How far row `i` is moved while a drag is under way. */
  const offsetOf = (i: number): number => {
    if (!drag) return 0;
    if (i === drag.from) return drag.dy;
    const h = drag.boxes[drag.from].height + 4;
    if (drag.target > drag.from && i > drag.from && i <= drag.target) return -h;
    if (drag.target < drag.from && i < drag.from && i >= drag.target) return h;
    return 0;
  };
  return {
    lifted: drag?.from ?? null,
    offsetOf,
    handlers: (i: number) => ({
      onPointerDown: onPointerDown(i),
      onPointerMove,
      onPointerUp,
      onPointerCancel: () => setDrag(null),
    }),
  };
}

interface TodoRowProps {
  row: PlanRow;
  index: number;
  lifted: boolean;
  offset: number;
  onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => void;
  pointer: Pick<DOMAttributes<HTMLDivElement>, 'onPointerDown' | 'onPointerMove' | 'onPointerUp' | 'onPointerCancel'>;
  onAction: (action: TodoAction) => void;
  onMessage: (message: string) => void;
}

/** One commit of the plan: its action, oid and summary, and the message a reword or squash takes. */
function TodoRow({ row: r, index: i, lifted, offset, onKeyDown, pointer, onAction, onMessage }: TodoRowProps) {
  const cls = [
    'todo-i',
    `a-${r.action}`,
    isJoining(r.action) ? 'joined' : '',
    lifted ? 'lift' : '',
    i === 0 && isJoining(r.action) ? 'invalid' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      role="listitem"
      className={cls}
      tabIndex={0}
      aria-label={`${r.action} ${r.short} ${r.summary}`}
      data-oid={r.oid}
      style={offset ? { transform: `translateY(${offset}px)` } : undefined}
      onKeyDown={onKeyDown}
      {...pointer}
    >
      <div className="todo-line">
        <span className="grip" aria-hidden="true">
          ⋮⋮
        </span>
        <select aria-label={`Action for ${r.short}`} value={r.action} onChange={(e) => onAction(e.target.value as TodoAction)}>
          {ACTIONS.map((a) => (
            <option key={a.action} value={a.action} disabled={i === 0 && isJoining(a.action)}>
              {a.label}
            </option>
          ))}
        </select>
        <span className="mono sha">{r.short}</span>
        <span className="summary">{r.summary}</span>
      </div>
      {r.action === 'reword' || r.action === 'squash' ? (
        <textarea
          rows={2}
          aria-label={r.action === 'reword' ? `New message for ${r.short}` : 'Message for the squashed commit'}
          placeholder={r.action === 'squash' ? 'Leave empty to combine both messages' : undefined}
          value={r.message ?? ''}
          onChange={(e) => onMessage(e.target.value)}
        />
      ) : null}
    </div>
  );
}

function RebaseBox({ base }: { base: string }) {
  const repo = useApp((s) => s.repo?.path ?? '');
  const branch = useApp((s) => s.repo?.head.branch ?? 'HEAD');
  const busy = useBusy('op');
  const { rows, setRows, planned, error, setAction, setMessage } = useRebasePlan(repo, base);
  const list = useRef<HTMLDivElement>(null);

  const focusRow = (i: number) =>
    requestAnimationFrame(() => list.current?.querySelectorAll<HTMLElement>('.todo-i')[i]?.focus());

  const move = (from: number, to: number) => {
    if (!rows || to < 0 || to >= rows.length || to === from) return;
    setRows(moveRow(rows, from, to));
    focusRow(to);
  };
  const drag = useRowDrag(list, move);

  const onRowKey = (i: number) => (e: KeyboardEvent<HTMLDivElement>) => {
    if ((e.target as HTMLElement).closest(INTERACTIVE)) return;
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      const d = e.key === 'ArrowUp' ? -1 : 1;
      e.preventDefault();
      if (e.altKey) move(i, i + d);
      else focusRow(Math.max(0, Math.min((rows?.length ?? 1) - 1, i + d)));
      return;
    }
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    const hit = ACTIONS.find((a) => a.key === e.key);
    if (hit) {
      e.preventDefault();
      setAction(i, hit.action);
    }
  };

  const problem = rows ? problemText(rows, branch, base) : null;
  const changed = rows ? isChanged(rows, planned) : false;
  const canStart = !!rows && !busy && problem === null && changed;
  const count = rows ? plural(rows.length, 'commit') : 'The commits';

  return (
    <SheetFrame label="Interactive rebase" className="sheet wide" onClose={closeAll}>
      <div className="sheet-head">
        <h2>Interactive rebase</h2>
        <p>
          {count} on {branch} after {baseLabel(base)}, oldest first. Drag to reorder; squash and fixup join the commit
          above.
        </p>
      </div>
      <div className="sheet-body">
        {error !== null ? (
          <div className="pane-note">{error}</div>
        ) : !rows ? (
          <div className="pane-note">Reading the commits…</div>
        ) : (
          <div className="todo" role="list" aria-label="Rebase plan" ref={list}>
            {rows.map((r, i) => (
              <TodoRow
                key={r.oid}
                row={r}
                index={i}
                lifted={drag.lifted === i}
                offset={drag.offsetOf(i)}
                onKeyDown={onRowKey(i)}
                pointer={drag.handlers(i)}
                onAction={(action) => setAction(i, action)}
                onMessage={(message) => setMessage(i, message)}
              />
            ))}
          </div>
        )}
        <FieldError error={problem} className="problem" />
      </div>
      <div className="sheet-foot">
        <span className="hint grow">
          <kbd>{keyHint('⌥↑')}</kbd> <kbd>{keyHint('⌥↓')}</kbd> move. <kbd>p</kbd> <kbd>r</kbd> <kbd>s</kbd> <kbd>f</kbd> <kbd>d</kbd> <kbd>e</kbd>{' '}
          set the action.
        </span>
        <button type="button" className="btn ghost" onClick={() => set({ sheet: null })}>
          Cancel
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={!canStart}
          onClick={() => {
            if (rows && getState().repo) void startRebase(base, payload(rows));
          }}
        >
          {busy ? 'Rebasing…' : 'Start rebase'}
        </button>
      </div>
    </SheetFrame>
  );
}

// The sidebar's building blocks: rows with their hover actions, section
// heads, and the windowing of long sections.
import {
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { type MenuItem } from '../store';
import { Icon } from '../ui/Icon';
import { rowsInView } from '../ui/windowing';
import { contextMenuAt } from '../ui/menu';
import { sameList } from './derive';

/** Row height of windowed sections (the style sheet keeps rows at this height). */
export const ROW_H = 26;
/** Sections longer than this draw only the rows in view. */
export const WINDOW_FROM = 120;
const OVERSCAN = 12;
// Before the scroll area has been measured (and where nothing is laid out), this much is drawn.
const FALLBACK_VIEW = 900;

export const modKey = (e: { metaKey: boolean; ctrlKey: boolean }) => e.metaKey || e.ctrlKey;

/**
 * A list from the page state that keeps its previous identity while its
 * records are unchanged, so a refresh that changed nothing derives and draws
 * nothing again (the backend's replies are always new objects).
 */
export function useSteadyList<T>(list: T[], same: (x: T, y: T) => boolean): T[] {
  const kept = useRef(list);
  if (kept.current !== list && !sameList(kept.current, list, same)) kept.current = list;
  return kept.current;
}

export interface RowProps {
  children: ReactNode;
  title: string;
  selected?: boolean;
  current?: boolean;
  indent?: boolean;
  /** A static row: not a button itself (its hover actions still are). */
  plain?: boolean;
  className?: string;
  badge?: ReactNode;
  actions?: ReactNode;
  menu?: { label: string; items: () => MenuItem[] };
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  onDoubleClick?: () => void;
  /** ⌘Enter (Ctrl+Enter) while the row has the focus. */
  onModEnter?: () => void;
}

export function Row({
  children,
  title,
  selected,
  current,
  indent,
  plain,
  className,
  badge,
  actions,
  menu,
  onClick,
  onDoubleClick,
  onModEnter,
}: RowProps) {
  const classes = ['sb-item', selected ? 'on' : '', indent ? 'ind' : '', className ?? ''].filter(Boolean).join(' ');
  const onContextMenu = menu ? (e: MouseEvent) => contextMenuAt(e, menu.items(), menu.label) : undefined;
  const onKeyDown = onModEnter
    ? (e: KeyboardEvent) => {
        if (e.key === 'Enter' && modKey(e)) {
          e.preventDefault();
          e.stopPropagation();
          onModEnter();
        }
      }
    : undefined;
  const body = (
    <>
      {children}
      {badge ? <span className="sb-badge">{badge}</span> : null}
    </>
  );
  return (
    <div className={classes} onContextMenu={onContextMenu}>
      {plain ? (
        <div className="sb-row" title={title}>
          {body}
        </div>
      ) : (
        <button
          type="button"
          className="sb-row"
          title={title}
          aria-current={current ? 'true' : undefined}
          onClick={onClick}
          onDoubleClick={onDoubleClick}
          onKeyDown={onKeyDown}
        >
          {body}
        </button>
      )}
      {actions ? <span className="sb-acts">{actions}</span> : null}
    </div>
  );
}

export function Act({ label, onClick, disabled, name }: { label: string; onClick: () => void; disabled?: boolean; name?: string }) {
  return (
    <button type="button" className="sb-act" aria-label={name} disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

export function IconAct({ icon, name, tip, onClick }: { icon: string; name: string; tip: string; onClick: (e: MouseEvent) => void }) {
  return (
    <button type="button" className="sb-act icon" aria-label={name} title={tip} onClick={onClick}>
      <Icon name={icon} />
    </button>
  );
}

export function AheadBehind({ ahead, behind }: { ahead: number; behind: number }) {
  if (!ahead && !behind) return null;
  return (
    <span className="ab">
      {ahead > 0 ? <span className="ab-up">{`↑${ahead}`}</span> : null}
      {behind > 0 ? <span className="ab-down">{`↓${behind}`}</span> : null}
    </span>
  );
}

export function SidebarSection({
  title,
  action,
  children,
}: {
  title: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="sb-sec" aria-label={title}>
      <div className="sb-h">
        <h3>{title}</h3>
        {action}
      </div>
      {children}
    </section>
  );
}

export function PlusAction({ name, tip, onClick }: { name: string; tip: string; onClick: () => void }) {
  return (
    <button type="button" className="icon-btn sm" aria-label={name} title={tip} onClick={onClick}>
      <Icon name="plus" />
    </button>
  );
}

/**
 * Rows `0 … count-1`, all of them for short lists; for long ones only those in
 * view of the sidebar's scroll area, inside a box as tall as the whole list.
 */
export function Rows({ count, render }: { count: number; render: (i: number) => ReactNode }) {
  if (count <= WINDOW_FROM) return <>{Array.from({ length: count }, (_, i) => render(i))}</>;
  return <WindowedRows count={count} render={render} />;
}

function WindowedRows({ count, render }: { count: number; render: (i: number) => ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  // Measured before the first paint; nothing is drawn ahead of that.
  const [range, setRange] = useState<[number, number]>([0, 0]);

  useLayoutEffect(() => {
    // The scroll area's own ref is attached only after this effect on the first mount.
    const el = box.current;
    const sc = el?.closest<HTMLElement>('.sb-scroll');
    if (!sc || !el) return;
    const update = () => {
      const top = el.getBoundingClientRect().top - sc.getBoundingClientRect().top;
      const view = sc.clientHeight || FALLBACK_VIEW;
      const [start, end] = rowsInView(-top, view, ROW_H, count, OVERSCAN);
      setRange((r) => (r[0] === start && r[1] === end ? r : [start, end]));
    };
    update();
    sc.addEventListener('scroll', update, { passive: true });
    // The viewport's size, and the content's height, which changes when a section above grows or shrinks.
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    ro?.observe(sc);
    if (sc.firstElementChild) ro?.observe(sc.firstElementChild);
    return () => {
      sc.removeEventListener('scroll', update);
      ro?.disconnect();
    };
  }, [count]);

  const [start, end] = range;
  const rows: ReactNode[] = [];
  for (let i = start; i < Math.min(end, count); i++) rows.push(render(i));
  return (
    <div ref={box} className="sb-win" style={{ height: count * ROW_H }}>
      <div style={{ transform: `translateY(${start * ROW_H}px)` }}>{rows}</div>
    </div>
  );
}

// The interactive rebase plan: actions, problems, change detection, the
// drag target and what is sent to start it.
import type { TodoAction, TodoItem } from '../types';

export type { TodoAction, TodoItem } from '../types';

/** A row of the sheet: the item and the commit's whole message once it is known. */
export interface PlanRow extends TodoItem {
  original: string | null;
}

export const ACTIONS: { action: TodoAction; label: string; key: string }[] = [
  { action: 'pick', label: 'pick', key: 'p' },
  { action: 'reword', label: 'reword', key: 'r' },
  { action: 'squash', label: 'squash', key: 's' },
  { action: 'fixup', label: 'fixup', key: 'f' },
  { action: 'drop', label: 'drop', key: 'd' },
  { action: 'edit', label: 'edit', key: 'e' },
];

export const isJoining = (a: TodoAction): boolean => a === 'squash' || a === 'fixup';

export const baseLabel = (base: string): string => (/^[0-9a-f]{40}$/.test(base) ? base.slice(0, 7) : base);

export function problemText(items: TodoItem[], branch: string, base: string): string | null {
  const first = items.find((i) => i.action !== 'drop');
  if (first && isJoining(first.action)) {
    const verb = first.action === 'fixup' ? 'fixed up' : 'squashed';
    return `The first commit can't be ${verb}, because there's nothing before it to join. Move it down or pick it.`;
  }
  if (!first)
    return `Dropping every commit leaves ${branch} at ${baseLabel(base)}. Keep at least one, or reset the branch instead.`;
  return null;
}

export function isChanged(items: TodoItem[], planned: string[]): boolean {
  return items.some((it, i) => it.action !== 'pick' || it.oid !== planned[i]);
}

/** The message an item gets when its action is set. */
export function messageFor(row: PlanRow, action: TodoAction): string | null {
  if (action === 'reword') return row.message ?? row.original ?? row.summary;
  if (action === 'squash') return row.message;
  return null;
}

/** Sets an action on row i; a joining action on the first row is refused (null). */
export function withAction(rows: PlanRow[], i: number, action: TodoAction): PlanRow[] | null {
  if (i === 0 && isJoining(action)) return null;
  return rows.map((r, k) => (k === i ? { ...r, action, message: messageFor(r, action) } : r));
}

export function moveRow<T>(rows: T[], from: number, to: number): T[] {
  if (to < 0 || to >= rows.length || to === from) return rows;
  const next = rows.slice();
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

export interface RowBox {
  top: number;
  height: number;
}

/** Where a row dragged from `from` by `dy` pixels would land. */
export function dragTarget(rows: RowBox[], from: number, dy: number): number {
  if (rows.length === 0) return 0;
  const centre = rows[from].top + dy + rows[from].height / 2;
  if (centre <= rows[0].top + rows[0].height / 2) return 0;
  let target = 0;
  rows.forEach((r, t) => {
    if (t === from) return;
    if (r.top + r.height / 2 < centre) target = t < from ? t + 1 : t;
  });
  return Math.max(0, Math.min(rows.length - 1, target));
}

/** The items as sent: order kept, summaries as planned, messages settled. */
export function payload(rows: PlanRow[]): TodoItem[] {
  return rows.map(({ action, oid, short, summary, message, original }) => {
    const text = message?.trim() ?? '';
    let sent: string | null = null;
    // An emptied reword keeps the commit's whole message; null leaves it as it is.
    if (action === 'reword') sent = text || (original?.trim() || null);
    else if (action === 'squash') sent = text || null;
    return { action, oid, short, summary, message: sent };
  });
}

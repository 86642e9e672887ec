// The commit menu of the history list.
import { getState, type MenuItem } from '../store';
import { openRebaseSheet, openTagSheet, selectRow } from '../page/overlays';
import { historyCache } from './cache';
import { registry } from '../registry';
import { openMenu } from '../ui/menu';
import { showToast } from '../ui/toasts';
import type { LogRow } from '../types';

/** Writes the full oid to the clipboard; nothing happens without clipboard access. */
export function copyCommitHash(row: LogRow): void {
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clipboard?.writeText) return;
  clipboard.writeText(row.oid).then(
    () => showToast('info', `Copied ${row.short}.`),
    () => showToast('error', `Couldn't copy ${row.short}. Select it in the detail pane and copy it from there.`),
  );
}

function action(label: string, run: (() => void) | null, extra: { disabled?: boolean; danger?: boolean } = {}): MenuItem {
  return {
    label,
    run: run ?? (() => {}),
    disabled: run === null || extra.disabled || undefined,
    danger: extra.danger || undefined,
  };
}

export function commitMenuItems(row: LogRow): MenuItem[] {
  const head = getState().repo?.head;
  const b = head?.branch ?? (head?.oid ? head.oid.slice(0, 7) : 'HEAD');
  const isHead = !!head?.oid && row.oid === head.oid;
  const branchRefs = row.refs.filter((r) => (r.kind === 'local' || r.kind === 'remote') && !r.current);
  const tagRefs = row.refs.filter((r) => r.kind === 'tag');
  // The operations come from the registry; an item whose starter is missing is shown disabled.
  const a = registry().commit;
  const bind = <T extends unknown[]>(f: ((...args: T) => void) | null, ...args: T) =>
    f ? () => f(...args) : null;

  const items: MenuItem[] = [];
  for (const r of branchRefs) items.push(action(`Merge ${r.name} into ${b}`, bind(a.merge, r.name, r.name)));
  if (branchRefs.length === 0 && !isHead)
    items.push(action(`Merge ${row.short} into ${b}`, bind(a.merge, row.oid, row.short)));
  if (!isHead) {
    const target = branchRefs[0]?.name;
    items.push(
      action(
        `Rebase ${b} onto ${target ?? row.short}`,
        target ? bind(a.rebaseOnto, target, target) : bind(a.rebaseOnto, row.oid, row.short),
      ),
    );
  }
  items.push(action(`Cherry-pick onto ${b}`, bind(a.cherryPick, row.oid, row.short), { disabled: isHead }));
  items.push(action(`Revert ${row.short}`, bind(a.revert, row.oid, row.short)));
  items.push(action('Interactive rebase from here…', () => openRebaseSheet(row.oid), { disabled: isHead }));
  items.push({ kind: 'sep' });
  items.push(action('Create tag here…', () => openTagSheet(row.oid)));
  for (const t of tagRefs) {
    items.push(action(`Push tag ${t.name}`, bind(a.publishTag, t.name)));
    items.push(action(`Delete tag ${t.name}`, bind(a.removeTag, t.name), { danger: true }));
  }
  items.push({ kind: 'sep' });
  items.push(action('Copy commit hash', () => copyCommitHash(row)));
  return items;
}

/** Selects a row and opens its menu at `at`, under the rendered row, or at a fixed point. */
export function openCommitMenu(index: number, at?: { x: number; y: number }): void {
  const row = historyCache().rows.get(index);
  if (!row) return;
  selectRow(index);
  let point = at;
  if (!point) {
    const el = document.getElementById(`commit-${index}`);
    if (el) {
      const r = el.getBoundingClientRect();
      point = { x: r.left + 120, y: r.bottom };
    } else point = { x: 300, y: 200 };
  }
  openMenu(point.x, point.y, commitMenuItems(row), `Commit ${row.short}`);
}

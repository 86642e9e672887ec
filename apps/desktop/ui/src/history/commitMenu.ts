// The commit menu of the history list.
import { getState, set, type MenuItem } from '../store';
import { windowPart } from '../windowState';
import { api } from '../api';
import { openRebaseSheet, openTagSheet } from '../page/overlays';
import { selectRow } from './selection';
import { historyCache } from './cache';
import { registry } from '../registry';
import { openMenu } from '../ui/menu';
import { showToast } from '../ui/toasts';
import type { LogRow } from '../types';

/** Why a merge commit can't be reverted or picked: git needs to be told which parent to follow. */
export const MERGE_REVERT_REASON = "Reverting a merge commit needs a choice of parent, which Corvalent doesn't offer.";
export const MERGE_PICK_REASON = "Cherry-picking a merge commit needs a choice of parent, which Corvalent doesn't offer.";

/** Whether a row is a merge commit (two parents or more). */
export const isMergeCommit = (row: LogRow): boolean => row.parents.length > 1;

/** Writes the full oid to the clipboard; nothing happens without clipboard access. */
export function copyCommitHash(row: LogRow): void {
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clipboard?.writeText) return;
  clipboard.writeText(row.oid).then(
    () => showToast('info', `Copied ${row.short}.`),
    () => showToast('error', `Couldn't copy ${row.short}. Select it in the detail pane and copy it from there.`),
  );
}

function action(
  label: string,
  run: (() => void) | null,
  extra: { disabled?: boolean; danger?: boolean; reason?: string } = {},
): MenuItem {
  return {
    label,
    run: run ?? (() => {}),
    disabled: run === null || extra.disabled || !!extra.reason || undefined,
    danger: extra.danger || undefined,
    reason: extra.reason,
  };
}

/**
 * Whether a commit is in HEAD's history: true or false as the backend said,
 * null when it couldn't say (the operations are offered and git decides),
 * 'asking' while the answer is awaited.
 */
export type OnHead = boolean | null | 'asking';

// Answers by repository, HEAD and commit: a new HEAD asks again.
const onHeadAnswers = windowPart(() => new Map<string, boolean | null>());

function onHeadKey(oid: string): string | null {
  const repo = getState().repo;
  if (!repo) return null;
  return `${repo.path}\0${repo.head.oid ?? ''}\0${oid}`;
}

/** What is known of a commit being in HEAD's history; undefined when not asked yet. */
export function knownOnHead(oid: string): boolean | null | undefined {
  const head = getState().repo?.head.oid;
  if (!head) return null;
  if (head === oid) return true;
  const key = onHeadKey(oid);
  return key === null ? null : onHeadAnswers().get(key);
}

/** Asks the backend whether a commit is in HEAD's history; null when it can't say. */
export async function askOnHead(oid: string): Promise<boolean | null> {
  const known = knownOnHead(oid);
  if (known !== undefined) return known;
  const repo = getState().repo!;
  const key = onHeadKey(oid)!;
  const answers = onHeadAnswers();
  let answer: boolean | null = null;
  if (repo.head.oid) {
    try {
      answer = await api.isAncestor(repo.path, oid, 'HEAD');
    } catch {
      answer = null;
    }
  }
  answers.set(key, answer);
  return answer;
}

/**
 * The row's menu. A commit already in HEAD's history can't be merged or
 * picked onto it: those items are disabled with the reason.
 */
export function commitMenuItems(row: LogRow, onHead: OnHead = null): MenuItem[] {
  const head = getState().repo?.head;
  const b = head?.branch ?? (head?.oid ? head.oid.slice(0, 7) : 'HEAD');
  const isHead = !!head?.oid && row.oid === head.oid;
  const inHead = isHead || onHead === true;
  // Why merging or picking the row can't be done, if it can't.
  const refusal = inHead ? `Already in ${b}` : onHead === 'asking' ? 'Checking…' : undefined;
  const branchRefs = row.refs.filter((r) => (r.kind === 'local' || r.kind === 'remote') && !r.current);
  const tagRefs = row.refs.filter((r) => r.kind === 'tag');
  // The operations come from the registry; an item whose starter is missing is shown disabled.
  const a = registry().commit;
  const bind = <T extends unknown[]>(f: ((...args: T) => void) | null, ...args: T) =>
    f ? () => f(...args) : null;

  const items: MenuItem[] = [];
  for (const r of branchRefs)
    items.push(action(`Merge ${r.name} into ${b}`, bind(a.merge, r.name, r.name), { reason: refusal }));
  if (branchRefs.length === 0 && !isHead)
    items.push(action(`Merge ${row.short} into ${b}`, bind(a.merge, row.oid, row.short), { reason: refusal }));
  if (!isHead) {
    const target = branchRefs[0]?.name;
    items.push(
      action(
        `Rebase ${b} onto ${target ?? row.short}`,
        target ? bind(a.rebaseOnto, target, target) : bind(a.rebaseOnto, row.oid, row.short),
      ),
    );
  }
  // The HEAD row's own item stays plainly disabled, as it always was.
  const merge = isMergeCommit(row);
  items.push(
    action(
      `Cherry-pick onto ${b}`,
      bind(a.cherryPick, row.oid, row.short),
      isHead ? { disabled: true } : { reason: merge ? MERGE_PICK_REASON : refusal },
    ),
  );
  items.push(action(`Revert ${row.short}`, bind(a.revert, row.oid, row.short), { reason: merge ? MERGE_REVERT_REASON : undefined }));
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
  const onHead = knownOnHead(row.oid);
  openMenu(point.x, point.y, commitMenuItems(row, onHead ?? 'asking'), `Commit ${row.short}`);
  if (onHead !== undefined) return;
  // Drawn at once with the items that depend on the answer waiting for it.
  const menu = getState().menu;
  void askOnHead(row.oid).then((answer) => {
    const now = getState().menu;
    if (menu === null || now !== menu) return;
    set({ menu: { ...now, items: commitMenuItems(row, answer) } });
  });
}

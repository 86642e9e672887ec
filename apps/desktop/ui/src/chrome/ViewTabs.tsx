// The three view tabs at the top of the main column.
import { useRef, type KeyboardEvent } from 'react';
import { useApp, type Tab } from '../store';
import type { Change } from '../types';
import { setTab } from './viewTab';

const TABS: { id: Tab; label: string }[] = [
  { id: 'changes', label: 'Changes' },
  { id: 'history', label: 'History' },
  { id: 'worktrees', label: 'Worktrees' },
];

// The number of changed paths, counted once per status list: the selector
// runs on every store change, and the list may hold 20,000 untracked files.
let counted: { status: Change[]; n: number } | null = null;
function changedPaths(status: Change[]): number {
  if (counted?.status !== status) counted = { status, n: new Set(status.map((c) => c.path)).size };
  return counted.n;
}

export function ViewTabs() {
  const tab = useApp((s) => s.tab);
  const changed = useApp((s) => changedPaths(s.status));
  const worktrees = useApp((s) => s.worktrees.filter((w) => !w.prunable).length);
  const refs = useRef<(HTMLButtonElement | null)[]>([]);

  const onKeyDown = (e: KeyboardEvent) => {
    const dir = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!dir) return;
    e.preventDefault();
    const next = (TABS.findIndex((t) => t.id === tab) + dir + TABS.length) % TABS.length;
    setTab(TABS[next].id);
    refs.current[next]?.focus();
  };

  return (
    <div className="tabs" role="tablist" aria-label="Views" onKeyDown={onKeyDown}>
      {TABS.map((t, i) => (
        <button
          key={t.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          id={`tab-${t.id}`}
          aria-controls={`view-${t.id}`}
          aria-selected={tab === t.id}
          tabIndex={tab === t.id ? 0 : -1}
          className="tab"
          onClick={() => setTab(t.id)}
        >
          {t.label}
          {t.id === 'changes' && changed > 0 ? <span className="pill">{changed}</span> : null}
          {t.id === 'worktrees' && worktrees > 1 ? <span className="n">{worktrees}</span> : null}
        </button>
      ))}
    </div>
  );
}

// The finished worktrees, their sizes, and removing the chosen ones.
import { useEffect, useMemo, useState } from 'react';
import { closeAll } from '../page/overlays';
import { getState, useApp } from '../store';
import { SheetFrame } from '../ui/SheetFrame';
import { byteSize, plural } from '../format';
import type { Worktree } from '../types';
import {
  cleanupCandidates,
  diskUsageOf,
  forgetDiskUsage,
  mainBranch,
  measureDiskUsage,
  useDiskUsageVersion,
  worktreeLabel,
  worktreeState,
} from './rules';
import { cleanUpWorktrees, freedBytes, sizeText } from './cleanup';

function candidatesOf(worktrees: Worktree[], tip: string | null) {
  return cleanupCandidates(worktrees, tip);
}

export function CleanupSheet() {
  const worktrees = useApp((s) => s.worktrees);
  const tip = useApp((s) => mainBranch(s.branches)?.oid ?? null);
  const candidates = useMemo(() => candidatesOf(worktrees, tip), [worktrees, tip]);
  // Fixed when the sheet opens: later candidates start unselected.
  const [selection, setSelection] = useState<Set<string>>(() => {
    const s = getState();
    const first = candidatesOf(s.worktrees, mainBranch(s.branches)?.oid ?? null);
    return new Set(first.filter((w) => w.changes === 0).map((w) => w.path));
  });
  const [removing, setRemoving] = useState(false);
  useDiskUsageVersion();

  useEffect(() => {
    for (const w of candidates) if (!w.prunable) measureDiskUsage(w.path);
  }, [candidates]);

  const selected = candidates.filter((w) => selection.has(w.path));
  const freed = freedBytes(selected.map((w) => (w.prunable ? undefined : diskUsageOf(w.path))));

  const toggle = (path: string) =>
    setSelection((old) => {
      const next = new Set(old);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const remove = async () => {
    if (removing || selected.length === 0) return;
    const paths = selected.map((w) => w.path);
    setRemoving(true);
    const ok = await cleanUpWorktrees(paths);
    setRemoving(false);
    if (ok) {
      forgetDiskUsage(paths);
      closeAll();
    }
  };

  return (
    <SheetFrame label="Clean up worktrees" onClose={closeAll}>
      <div className="sheet-head">
        <h2>Clean up worktrees</h2>
        <p>These are merged, their branch is gone from the remote, or their folder is missing. Branches stay.</p>
      </div>
      <div className="sheet-body">
        {candidates.length === 0 ? (
          <p className="wt-muted">Nothing to clean up. Every worktree is still in use.</p>
        ) : (
          <ul className="cu-list" aria-label="Worktrees to remove">
            {candidates.map((w) => {
              const label = worktreeLabel(w);
              const reason = worktreeState(w, tip, false).label;
              return (
                <li key={w.path} className="cu-row">
                  <label className="cu-pick">
                    <input type="checkbox" checked={selection.has(w.path)} onChange={() => toggle(w.path)} />
                    <span className="cu-text">
                      <span className="mono cu-name">{label}</span>
                      <span className="cu-reason">
                        {reason}
                        {w.changes > 0 ? (
                          <span className="wt-warn">{`, ${plural(w.changes, 'uncommitted change')} would be lost`}</span>
                        ) : null}
                      </span>
                    </span>
                  </label>
                  <span className="cu-size">{sizeText(w.prunable, diskUsageOf(w.path), byteSize)}</span>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <div className="sheet-foot">
        {selected.length > 0 ? <span className="foot-left wt-muted">{`Frees about ${byteSize(freed)}`}</span> : null}
        <button type="button" className="btn ghost" onClick={closeAll}>
          Cancel
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={removing || selected.length === 0}
          onClick={() => void remove()}
        >
          {removing ? 'Removing…' : `Remove ${plural(selected.length, 'worktree')}`}
        </button>
      </div>
    </SheetFrame>
  );
}

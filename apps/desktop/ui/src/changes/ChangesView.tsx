// The Changes tab: the changed files in three groups with the commit box, and
// the selected file's diff (or the conflict resolver for a conflicted file).
import { memo, useCallback, useRef, useState } from 'react';
import { useApp } from '../store';
import { ConflictResolver } from '../ops/ConflictResolver';
import { nameKey, perStatus, type Change } from '../types';
import { groupChanges, nextConflict, selectedPosition, type Selection } from './model';
import { CommitBox } from './CommitBox';
import { FileList } from './FileList';
import { DiffPane } from './DiffPane';
import './changes.css';

// Computed once per status list, so that switching back to this tab does not regroup 20,000 files.
const groupsOf = perStatus(groupChanges);

export function ChangesView({ active = true }: { active?: boolean }) {
  const repo = useApp((s) => s.repo?.path ?? null);
  const liveStatus = useApp((s) => s.status);
  const liveVersion = useApp((s) => s.statusVersion);
  // While hidden the view keeps what it showed: a refresh costs it no work
  // (no diff read, no layout) until it is shown again.
  const kept = useRef({ status: liveStatus, version: liveVersion });
  if (active) kept.current = { status: liveStatus, version: liveVersion };
  const [sel, setSel] = useState<Selection | null>(null);
  const select = useCallback((c: Change) => setSel({ path: c.path, side: c.side }), []);
  // A resolved file leaves the conflicted ones: the view goes on to the next that has conflicts.
  const [seen, setSeen] = useState(kept.current.status);
  if (seen !== kept.current.status) {
    setSeen(kept.current.status);
    const moved = nextConflict(groupsOf(seen).conflicted, groupsOf(kept.current.status).conflicted, sel);
    if (moved) setSel(moved);
  }
  return (
    <div className="changes" hidden={!active}>
      <ChangesBody repo={repo} status={kept.current.status} version={kept.current.version} sel={sel} select={select} active={active} />
    </div>
  );
}

const ChangesBody = memo(
  function ChangesBody({
    repo,
    status,
    version,
    sel,
    select,
    active,
  }: {
    repo: string | null;
    status: Change[];
    version: number;
    sel: Selection | null;
    select: (c: Change) => void;
    active: boolean;
  }) {
    const groups = groupsOf(status);
    const pos = selectedPosition(groups.order, sel);
    const change = pos >= 0 ? groups.order[pos] : null;
    return (
      <>
        <div className="changes-side">
          <FileList groups={groups} pos={pos} onSelect={select} active={active} />
          <CommitBox />
        </div>
        <div className="changes-main">
          {change === null ? (
            <>
              <div className="pane-head" />
              <div className="pane-note">No changes. Everything is committed.</div>
            </>
          ) : change.kind === 'conflicted' ? (
            <ConflictResolver key={nameKey(change)} path={change.path} pathRaw={change.pathRaw} />
          ) : (
            <DiffPane repo={repo} change={change} partly={groups.partly.has(change.path)} version={version} active={active} />
          )}
        </div>
      </>
    );
  },
  // Hidden and staying hidden: nothing to draw.
  (a, b) => !a.active && !b.active,
);

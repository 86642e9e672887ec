// The Worktrees view: every worktree of the open repository as a card in
// one of three columns.
import type { MouseEvent } from 'react';
import { openInNewWindow, openTerminalAt, showInFinder } from '../page/openElsewhere';
import { openNewWorktreeSheet, openSheet } from '../page/overlays';
import { setTab } from '../chrome/viewTab';
import { openRepository } from '../page/repository';
import { useApp } from '../store';
import { baseName, byteSize, plural, relativeTime } from '../format';
import { useMinuteClock } from '../diff/useMinuteClock';
import { pushBranch } from '../toolbar/remote';
import { Icon } from '../ui/Icon';
import { contextMenuAt, menuAnchor } from '../ui/menu';
import type { Worktree } from '../types';
import {
  cleanupCandidates,
  confirmRemoveWorktree,
  mainBranch,
  useDiskUsage,
  worktreeLabel,
  worktreeMenuItems,
  worktreeState,
  type DiskUsage,
  type WorktreeColumn,
  type WorktreeState,
} from './rules';
import { SetupSteps } from './SetupSteps';
import { Visible } from '../ui/Visible';
import { systemWords } from '../platform';

const COLUMNS: { id: WorktreeColumn; title: string; empty: string }[] = [
  { id: 'working', title: 'Working', empty: 'None right now.' },
  { id: 'review', title: 'Ready for review', empty: 'None right now.' },
  { id: 'done', title: 'Merged or gone', empty: 'Nothing to clean up.' },
];

export function WorktreeBoard({ active }: { active: boolean }) {
  const worktrees = useApp((s) => s.worktrees);
  const setup = useApp((s) => s.setup);
  const repoName = useApp((s) => s.repo?.name ?? '');
  const tip = useApp((s) => mainBranch(s.branches)?.oid ?? null);
  const now = useMinuteClock();

  const main = worktrees.find((w) => w.isMain);
  const folder = main ? baseName(main.path) : repoName;
  const candidates = cleanupCandidates(worktrees, tip);
  const withChanges = worktrees.filter((w) => w.changes > 0).length;
  const settingUp = (w: Worktree) => setup[w.path]?.done === false;
  const placed = worktrees.map((w) => ({ w, state: worktreeState(w, tip, settingUp(w)) }));

  return (
    <div className="wt-board" data-active={active || undefined}>
      <div className="wt-head">
        <div className="wt-title">
          <h2>Worktrees</h2>
          <span className="wt-summary">
            {`${plural(worktrees.length, 'worktree')} of ${folder}`}
            {withChanges > 0 ? `, ${withChanges} with changes` : ''}
          </span>
        </div>
        <span className="grow" />
        <button
          type="button"
          className="icon-btn"
          aria-label="Worktree settings"
          title="Worktree settings: folder pattern and setup recipe"
          onClick={() => openSheet('worktreeSettings')}
        >
          <Icon name="gear" />
        </button>
        {candidates.length > 0 ? (
          <button type="button" className="btn ghost" onClick={() => openSheet('cleanup')}>
            {`Clean up ${candidates.length}`}
          </button>
        ) : null}
        <button type="button" className="btn primary wt-new" onClick={() => openNewWorktreeSheet({ source: 'newBranch' })}>
          <Icon name="plus" />
          New worktree
        </button>
      </div>
      {worktrees.length <= 1 ? (
        <div className="wt-only">
          <p>
            Only the main folder so far. A worktree checks out another branch in its own folder, so you (or an agent)
            can work on it without stashing or switching here.
          </p>
          <button type="button" className="btn ghost" onClick={() => openNewWorktreeSheet({ source: 'newBranch' })}>
            Create a worktree
          </button>
        </div>
      ) : (
        <div className="wt-cols">
          {COLUMNS.map((c) => {
            const cards = placed.filter((p) => p.state.column === c.id);
            return (
              <section key={c.id} className={`wt-col ${c.id}`} aria-label={c.title}>
                <h3 className="wt-col-h">
                  {c.title} <span className="wt-count">{cards.length}</span>
                </h3>
                {cards.length === 0 ? <div className="wt-empty">{c.empty}</div> : null}
                {cards.map(({ w, state }) => (
                  <WorktreeCard key={w.path} worktree={w} state={state} folder={folder} now={now} />
                ))}
              </section>
            );
          })}
        </div>
      )}
    </div>
  );
}

/** The note under a card's name. */
export function cardNote(w: Worktree, column: WorktreeColumn, size: DiskUsage | undefined): string {
  if (w.prunable) return 'The folder was deleted. Clean up to forget it.';
  if (typeof w.setupStopped === 'string')
    return w.setupStopped ? `The set-up was cut off during “${w.setupStopped}”.` : 'The set-up was cut off.';
  if (column === 'done') {
    if (typeof size === 'number') return `Safe to remove, ${byteSize(size)}`;
    if (size === 'loading') return 'Safe to remove, measuring…';
    return 'Safe to remove';
  }
  if (w.current) return 'Open in this window';
  return w.lastSummary ?? 'No commits yet';
}

export interface CardAction {
  label: string;
  run: () => void;
  title?: string;
  accent?: boolean;
}

/**
 * The buttons of a card. The main folder and the worktree open here never get
 * Remove: git would delete the folder this window works in.
 */
export function cardActions(w: Worktree, column: WorktreeColumn): CardAction[] {
  const name = worktreeLabel(w);
  const out: CardAction[] = [];
  if (column === 'done') {
    if (w.isMain || w.current) out.push({ label: 'View changes', run: () => setTab('changes') });
    else out.push({ label: 'Remove worktree', accent: true, run: () => confirmRemoveWorktree(w) });
    if (!w.prunable) out.push({ label: systemWords().FileManager, run: () => void showInFinder(w.path) });
    return out;
  }
  if (w.current) out.push({ label: 'View changes', run: () => setTab('changes') });
  else out.push({ label: 'Open', run: () => void openInNewWindow(w.path, name) });
  if (w.current && column === 'review' && w.upstream) out.push({ label: 'Push', run: () => void pushBranch() });
  if (!w.current) out.push({ label: 'Open here', title: 'Open in this window', run: () => void openRepository(w.path) });
  out.push({ label: 'Terminal', run: () => void openTerminalAt(w.path) });
  return out;
}

interface CardProps {
  worktree: Worktree;
  state: WorktreeState;
  folder: string;
  now: number;
}

export function WorktreeCard({ worktree: w, state, folder, now }: CardProps) {
  const run = useApp((s) => s.setup[w.path]);
  const settingUp = run?.done === false;
  const name = worktreeLabel(w);
  const size = useDiskUsage(w.path, state.column === 'done' && !w.prunable);
  const note = cardNote(w, state.column, size);
  const showTime = w.lastCommitTime !== null && state.column !== 'done';
  const openMenu = (e: MouseEvent) => menuAnchor(e, worktreeMenuItems(w), name, true);
  const classes = ['wt-card', w.current ? 'current' : '', w.prunable ? 'prunable' : ''].filter(Boolean).join(' ');

  return (
    <article className={classes} aria-label={name} onContextMenu={(e) => contextMenuAt(e, worktreeMenuItems(w), name)}>
      <div className="wt-top">
        <span className="wt-folder">{w.isMain ? `${folder}, main folder` : folder}</span>
        <span className={`wt-state ${state.cls}`}>
          {state.cls === 'run' ? <span className="wt-pulse" aria-hidden="true" /> : null}
          {state.cls === 'done' ? <span className="wt-tick" aria-hidden="true">✓ </span> : null}
          {state.label}
        </span>
      </div>
      <div className="wt-name mono">
        <Visible text={name} />
      </div>
      <div className="wt-note" title={w.path}>
        {note}
        {showTime ? <span className="wt-muted">{`, ${relativeTime(w.lastCommitTime!, now)}`}</span> : null}
      </div>
      {settingUp && run ? (
        <SetupSteps run={run} />
      ) : state.column === 'done' ? null : (
        <div className="wt-stats mono">
          <span>{w.changes > 0 ? `${plural(w.changes, 'file')} changed` : 'No changes'}</span>
          {w.ahead > 0 ? <span className="wt-ahead">{`↑${w.ahead}`}</span> : null}
          {w.behind > 0 ? <span className="wt-behind">{`↓${w.behind}`}</span> : null}
          {!w.upstream && w.branch && !w.prunable ? <span className="wt-muted">no upstream</span> : null}
        </div>
      )}
      <div className="wt-actions">
        {cardActions(w, state.column).map((a) => (
          <button
            key={a.label}
            type="button"
            className={a.accent ? 'btn sm wt-act accent' : 'btn sm wt-act'}
            title={a.title}
            onClick={a.run}
          >
            {a.label}
          </button>
        ))}
        <span className="grow" />
        <button type="button" className="icon-btn sm" aria-label={`More for ${name}`} onClick={openMenu}>
          <Icon name="more" />
        </button>
      </div>
    </article>
  );
}

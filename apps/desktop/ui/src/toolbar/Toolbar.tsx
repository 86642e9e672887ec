// The head of the main column: repository, branch and the remote exchange.
import { useApp, useBusy, type BusyKey } from '../store';
import { Icon } from '../ui/Icon';
import { Visible } from '../ui/Visible';
import { keyHint } from '../platform';
import { branchChip, fetchRemote, pullBranch, pushBranch } from './remote';
import { NOTHING_TO_STASH, hasStashable, stashAllChanges } from '../refs/actions';
import { openNewWorktreeSheet, openSheet } from '../page/overlays';
import './toolbar.css';

export interface ToolButtonProps {
  icon: string;
  label: string;
  busyLabel: string;
  flag: BusyKey;
  count?: number;
  tooltip: string;
  primary?: boolean;
  /** Why the button can't act now; shown as its tooltip while it is disabled. */
  unavailable?: string | null;
  onRun: () => void;
}

export function ToolButton({ icon, label, busyLabel, flag, count = 0, tooltip, primary, unavailable, onRun }: ToolButtonProps) {
  const busy = useBusy(flag);
  return (
    <button
      type="button"
      className={primary ? 'tool primary' : 'tool'}
      title={!busy && unavailable ? unavailable : tooltip}
      disabled={busy || !!unavailable}
      aria-busy={busy || undefined}
      aria-label={count ? `${label}, ${count}` : label}
      onClick={onRun}
    >
      <Icon name={icon} />
      <span className="lbl">{busy ? busyLabel : label}</span>
      {count ? <span className="count">{count}</span> : null}
    </button>
  );
}

/** The tooltip of Fetch, Pull and Push in a repository with no remote. */
export const NO_REMOTE = 'This repo has no remote. Add one to fetch, pull and push.';

export function Toolbar() {
  const repo = useApp((s) => s.repo);
  const nothingToStash = useApp((s) => !hasStashable(s.status, s.submodules));
  if (!repo) return null;
  const { head } = repo;
  const chip = branchChip(head);
  const noRemote = repo.remotes.length === 0 ? NO_REMOTE : null;
  return (
    <div className="toolbar">
      <span className="repo-name">{repo.name}</span>
      <span className="branch-chip mono" title={chip.tooltip}>
        <Icon name="branch" />
        <span className="chip-t">
          <Visible text={chip.text} />
        </span>
      </span>
      <span className="grow" />
      <ToolButton icon="fetch" label="Fetch" busyLabel="Fetching…" flag="fetch" tooltip="Fetch from the remote" unavailable={noRemote} onRun={() => void fetchRemote()} />
      <ToolButton
        icon="pull"
        label="Pull"
        busyLabel="Pulling…"
        flag="pull"
        count={head.behind}
        tooltip={head.behind ? `Pull ${head.behind} from ${head.upstream}` : 'Pull'}
        unavailable={noRemote}
        onRun={() => void pullBranch()}
      />
      <ToolButton
        icon="push"
        label="Push"
        busyLabel="Pushing…"
        flag="push"
        count={head.ahead}
        tooltip={head.ahead ? `Push ${head.ahead} to ${head.upstream}` : 'Push'}
        unavailable={noRemote}
        onRun={() => void pushBranch()}
      />
      <ToolButton
        icon="stash"
        label="Stash"
        busyLabel="Stashing…"
        flag="stash"
        tooltip="Stash all changes"
        unavailable={nothingToStash ? NOTHING_TO_STASH : null}
        onRun={() => void stashAllChanges()}
      />
      <button type="button" className="tool" title="Create a branch" aria-label="Branch" onClick={() => openSheet('branch')}>
        <Icon name="branch" />
        <span className="lbl">Branch</span>
      </button>
      <button
        type="button"
        className="tool primary"
        title={keyHint('New worktree (⌘N)')}
        aria-label="New worktree"
        onClick={() => openNewWorktreeSheet()}
      >
        <Icon name="worktree" />
        <span className="lbl">New worktree</span>
      </button>
    </div>
  );
}

// The sidebar's remote hosts, recent repositories and footer.
import { useMemo } from 'react';
import { disconnectFromHost } from '../page/disconnect';
import { openSheet } from '../page/overlays';
import { setTab } from '../chrome/viewTab';
import { openRepository } from '../page/repository';
import { displayPath, plural } from '../format';
import { openLocationSheet } from '../open/open';
import { useApp } from '../store';
import { Icon } from '../ui/Icon';
import { MiddleText } from '../ui/MiddleText';
import { cleanupCandidates, mainBranch } from '../worktrees/rules';
import { parentOf, pinnedShown, recentShown, remoteHostGroups } from './derive';
import { PlusAction, Row, SidebarSection } from './rows';

export function HostsSection() {
  const repo = useApp((s) => s.repo)!;
  const recent = useApp((s) => s.recent);
  const worktrees = useApp((s) => s.worktrees);
  const connected = useApp((s) => s.connectedHosts);
  const groups = useMemo(() => remoteHostGroups(repo.path, recent, worktrees), [repo.path, recent, worktrees]);
  if (groups.length === 0) return null;
  return (
    <SidebarSection
      title="Remote hosts"
      action={<PlusAction name="Open a repository on a host" tip="Open repository…" onClick={() => openLocationSheet()} />}
    >
      {groups.map((g) => {
        const on = connected.includes(g.host);
        return (
          <div key={g.host} role="group" aria-label={g.host}>
            <Row
              title={`Open a repository on ${g.host}`}
              onClick={() => openLocationSheet(`${g.host}:`)}
              menu={{
                label: g.host,
                items: () => [
                  { label: `Open a repository on ${g.host}…`, run: () => openLocationSheet(`${g.host}:`) },
                  { label: 'Disconnect', disabled: !on || undefined, run: () => void disconnectFromHost(g.host) },
                ],
              }}
              badge={<span className="muted">{on ? 'Connected' : 'Not connected'}</span>}
            >
              <span className={on ? 'sb-dot remote-bg' : 'sb-dot hollow'} />
              <span className="sb-name">{g.host}</span>
            </Row>
            {g.locations.map((loc) => {
              const shown = displayPath(loc);
              const here = loc === repo.path;
              return (
                <Row
                  key={loc}
                  indent
                  selected={here}
                  current={here}
                  title={shown}
                  onClick={() => {
                    if (!here) void openRepository(loc);
                  }}
                >
                  <span className="sb-name mono">{shown.slice(g.host.length + 1)}</span>
                </Row>
              );
            })}
          </div>
        );
      })}
    </SidebarSection>
  );
}

export function RecentSection({ mainPath }: { mainPath: string | null }) {
  const repo = useApp((s) => s.repo)!;
  const recent = useApp((s) => s.recent);
  const worktrees = useApp((s) => s.worktrees);
  const pinned = useApp((s) => s.workspace?.repos);
  const shown = useMemo(
    () => recentShown(recent, repo.path, pinnedShown(pinned ?? [], repo.path, mainPath), worktrees),
    [recent, repo.path, pinned, mainPath, worktrees],
  );
  if (shown.length === 0) return null;
  const names = shown.map((r) => r.name);
  return (
    <SidebarSection title="Recent">
      {shown.map((r) => (
        <Row
          key={r.path}
          className="sb-recent"
          title={r.path}
          onClick={() => void openRepository(r.path)}
          badge={<MiddleText className="muted" text={displayPath(parentOf(r.path))} path />}
        >
          <Icon name="repo" />
          <MiddleText className="sb-name" text={r.name} siblings={names} />
        </Row>
      ))}
    </SidebarSection>
  );
}

export function Footer() {
  const repo = useApp((s) => s.repo)!;
  const worktrees = useApp((s) => s.worktrees);
  const branches = useApp((s) => s.branches);
  if (worktrees.length > 1) {
    const candidates = cleanupCandidates(worktrees, mainBranch(branches)?.oid ?? null);
    return (
      <div className="sb-foot">
        <span className="grow">{plural(worktrees.length, 'worktree')}</span>
        {candidates.length > 0 ? (
          <button type="button" className="link-btn" onClick={() => openSheet('cleanup')}>
            Clean up
          </button>
        ) : (
          <button type="button" className="link-btn" onClick={() => setTab('worktrees')}>
            Show all
          </button>
        )}
      </div>
    );
  }
  return (
    <div className="sb-foot">
      <span className="grow mono muted sb-path" title={repo.path}>
        {displayPath(repo.path)}
      </span>
      <button type="button" className="link-btn" onClick={() => openLocationSheet()}>
        Open repository…
      </button>
    </div>
  );
}

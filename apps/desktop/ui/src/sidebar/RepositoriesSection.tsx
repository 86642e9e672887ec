// The sidebar's top (repository switcher, identity card) and the
// repositories section with its worktrees.
import { useMemo, type MouseEvent, type ReactNode } from 'react';
import { openInNewWindow } from '../page/openElsewhere';
import { openPalette, openSheet } from '../page/overlays';
import { setTab } from '../chrome/viewTab';
import { openRepository } from '../page/repository';
import { baseName, displayPath, initials, plural } from '../format';
import { jumpToRevision } from '../history/selection';
import { openLocationSheet } from '../open/open';
import { keyHint } from '../platform';
import { useApp } from '../store';
import type { Worktree } from '../types';
import { Icon } from '../ui/Icon';
import { Visible } from '../ui/Visible';
import { changedCount } from '../refs/actions';
import {
  mainBranch,
  pausedLabel,
  worktreeLabel,
  worktreeMenuItems,
  worktreeState,
} from '../worktrees/rules';
import { pinnedShown, signingSuffix, worktreesInOrder } from './derive';
import { AheadBehind, PlusAction, Row, SidebarSection, modKey } from './rows';

export function RepoButton({ mainName }: { mainName: string }) {
  const repo = useApp((s) => s.repo);
  if (!repo) return null;
  const { head } = repo;
  const branch = head.branch ?? `detached at ${head.oid ? head.oid.slice(0, 7) : '—'}`;
  return (
    <button
      type="button"
      className="sb-repo"
      aria-haspopup="dialog"
      title={keyHint(`${displayPath(repo.path)}. Switch repository (⌘P)`)}
      onClick={() => openPalette('repos')}
    >
      <Icon name="repo" />
      <span className="grow sb-repo-t">
        <b>{mainName}</b>
        <span className="mono sb-repo-b">
          <Visible text={branch} />
        </span>
      </span>
      <span className="hint">{keyHint('⌘P')}</span>
      <Icon name="chev" />
    </button>
  );
}

export function IdentityCard() {
  const identity = useApp((s) => s.identity);
  const check = useApp((s) => s.identityCheck);
  const open = () => openSheet('repoSettings');
  // Until the identity is read (a tab just opened or switched) the card keeps
  // its place but says nothing, rather than "No identity" for a moment.
  if (identity === null) {
    return (
      <div className="sb-id pending" aria-hidden="true">
        <span className="avatar" />
      </div>
    );
  }
  if (!identity.name && !identity.email) {
    return (
      <button type="button" className="sb-id warn" title="Pick an identity for this repository" onClick={open}>
        <span className="avatar">?</span>
        <span className="grow sb-id-t">
          <b>No identity</b>
          <span className="sb-id-s">Pick one to commit.</span>
        </span>
      </button>
    );
  }
  const expected = check?.mismatch ? check.expected : null;
  const title = expected
    ? `This repo expects ${expected.label} <${expected.email}>. Click to change.`
    : 'Commits in this repository use this identity. Click to change it.';
  return (
    <button type="button" className={check?.mismatch ? 'sb-id warn' : 'sb-id'} title={title} onClick={open}>
      <span className="avatar">{initials(identity.name)}</span>
      <span className="grow sb-id-t">
        <b>{identity.name ? <Visible text={identity.name} /> : 'No name set'}</b>
        {check?.mismatch ? (
          <span className="sb-id-s warn-t">
            Expected <Visible text={check.expected?.email ?? ''} />
          </span>
        ) : (
          <span className="sb-id-s">
            {identity.email ? <Visible text={identity.email} /> : 'no email set'}
            {signingSuffix(identity)}
          </span>
        )}
      </span>
    </button>
  );
}

export function SidebarWorktree({ w, mainTip }: { w: Worktree; mainTip: string | null }) {
  const setup = useApp((s) => s.setup[w.path]);
  const greyscale = useApp((s) => s.scheme === 'greyscale');
  const settingUp = !!setup && !setup.done;
  const state = worktreeState(w, mainTip, settingUp);
  const name = worktreeLabel(w);
  let tag: ReactNode;
  if (w.op) tag = <span className="sb-tag warn-t">{pausedLabel(w.op)}</span>;
  else if (state.column === 'done')
    tag =
      state.cls === 'done' ? (
        <span className="sb-tag ok-t">{greyscale ? '✓ Merged' : 'Merged'}</span>
      ) : (
        <span className="sb-tag muted">{w.prunable ? 'Missing' : 'Gone'}</span>
      );
  else if (settingUp)
    tag = (
      <span className="sb-tag accent-t">
        <span className="pulse" />
        Setting up
      </span>
    );
  else tag = <AheadBehind ahead={w.ahead} behind={w.behind} />;
  const open = (e: MouseEvent) => {
    if (w.current) setTab('changes');
    else if (modKey(e)) void openInNewWindow(w.path, name);
    else if (!w.prunable) void openRepository(w.path);
  };
  return (
    <Row
      indent
      selected={w.current}
      current={w.current}
      title={w.current ? `${w.path}, open in this window` : keyHint(`${w.path}. Click to open here, ⌘-click for a new window.`)}
      menu={{ label: name, items: () => worktreeMenuItems(w) }}
      onClick={open}
      onModEnter={w.prunable ? undefined : () => void openInNewWindow(w.path, name)}
      badge={tag}
    >
      <Icon name="worktree" />
      <span className={w.prunable ? 'sb-name mono muted' : 'sb-name mono'}>
        <Visible text={name} />
      </span>
      {w.changes > 0 ? <span className="sb-dot warn-bg" title={plural(w.changes, 'changed file')} /> : null}
    </Row>
  );
}

export function RepositoriesSection({ mainName, main }: { mainName: string; main: Worktree | null }) {
  const repo = useApp((s) => s.repo)!;
  const status = useApp((s) => s.status);
  const worktrees = useApp((s) => s.worktrees);
  const branches = useApp((s) => s.branches);
  const pinned = useApp((s) => s.workspace?.repos);
  const changed = useMemo(() => changedCount(status), [status]);
  const mainTip = mainBranch(branches)?.oid ?? null;
  const ordered = useMemo(() => worktreesInOrder(worktrees), [worktrees]);
  const shownPins = pinnedShown(pinned ?? [], repo.path, main?.path ?? null);
  const head = repo.head;
  return (
    <SidebarSection
      title="Repositories"
      action={<PlusAction name="Open repository" tip="Open repository…" onClick={() => openLocationSheet()} />}
    >
      <Row
        title={main?.path ?? repo.path}
        onClick={() => {
          if (main && main.path !== repo.path) void openRepository(main.path);
          else setTab('changes');
        }}
        badge={changed > 0 ? <span className="warn-t">{`${changed} changed`}</span> : null}
      >
        <Icon name="repo" />
        <span className="sb-name">
          <Visible text={mainName} />
        </span>
      </Row>
      {ordered.length === 0 ? (
        <Row
          indent
          selected
          current
          title={head.branch ?? head.oid ?? ''}
          onClick={() => {
            if (head.oid) void jumpToRevision(head.oid, head.branch ?? 'HEAD');
          }}
          badge={<AheadBehind ahead={head.ahead} behind={head.behind} />}
        >
          <Icon name="branch" />
          <span className="sb-name mono">
            <Visible text={head.branch ?? `detached at ${head.oid ? head.oid.slice(0, 7) : '—'}`} />
          </span>
        </Row>
      ) : (
        ordered.map((w) => <SidebarWorktree key={w.path} w={w} mainTip={mainTip} />)
      )}
      {shownPins.map((p) => (
        <Row key={p} title={p} onClick={() => void openRepository(p)}>
          <Icon name="repo" />
          <span className="sb-name">
            <Visible text={baseName(p)} />
          </span>
        </Row>
      ))}
    </SidebarSection>
  );
}

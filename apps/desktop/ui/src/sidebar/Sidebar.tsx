// The repository sidebar: the switcher button, the identity card and the
// sections of repositories, branches, remotes, tags, stashes, submodules,
// LFS, remote hosts and recent repositories. It reads only the page state.
import {
  memo,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { disconnectFromHost, openInNewWindow } from '../page/actions';
import { openPalette, openSheet, setTab } from '../page/overlays';
import { openRepository } from '../page/repository';
import { baseName, displayPath, plural, relativeTime } from '../format';
import { useMinuteClock } from '../diff/useMinuteClock';
import { jumpToRevision } from '../history/selection';
import { openLocationSheet } from '../open/open';
import { keyHint, systemWords } from '../platform';
import { useApp, type MenuItem } from '../store';
import type { Branch, StashEntry, Submodule, Tag, Worktree } from '../types';
import { Icon } from '../ui/Icon';
import { rowsInView } from '../ui/windowing';
import { contextMenuAt, menuAnchor } from '../ui/menu';
import {
  applyStashAt,
  branchMenuItems,
  changedCount,
  checkOutRemoteBranch,
  dropStashAt,
  publishTag,
  pullLfsFiles,
  removeBranch,
  removeTag,
  switchToBranch,
  tagMenuItems,
  updateSubmodulePaths,
} from '../refs/actions';
import {
  cleanupCandidates,
  mainBranch,
  pausedLabel,
  worktreeLabel,
  worktreeMenuItems,
  worktreeState,
} from '../worktrees/rules';
import {
  initials,
  parentOf,
  pinnedShown,
  recentShown,
  remoteGroups,
  remoteHostGroups,
  sameBranch,
  sameList,
  sameTag,
  signingSuffix,
  stashText,
  tagsInOrder,
  worktreesInOrder,
} from './derive';
import './sidebar.css';

/** Row height of windowed sections (the style sheet keeps rows at this height). */
export const ROW_H = 26;
/** Sections longer than this draw only the rows in view. */
export const WINDOW_FROM = 120;
const OVERSCAN = 12;
// Before the scroll area has been measured (and where nothing is laid out), this much is drawn.
const FALLBACK_VIEW = 900;

const modKey = (e: { metaKey: boolean; ctrlKey: boolean }) => e.metaKey || e.ctrlKey;

/**
 * A list from the page state that keeps its previous identity while its
 * records are unchanged, so a refresh that changed nothing derives and draws
 * nothing again (the backend's replies are always new objects).
 */
function useSteadyList<T>(list: T[], same: (x: T, y: T) => boolean): T[] {
  const kept = useRef(list);
  if (kept.current !== list && !sameList(kept.current, list, same)) kept.current = list;
  return kept.current;
}

// ---- Rows ----------------------------------------------------------------------

interface RowProps {
  children: ReactNode;
  title: string;
  selected?: boolean;
  current?: boolean;
  indent?: boolean;
  /** A static row: not a button itself (its hover actions still are). */
  plain?: boolean;
  className?: string;
  badge?: ReactNode;
  actions?: ReactNode;
  menu?: { label: string; items: () => MenuItem[] };
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  onDoubleClick?: () => void;
  /** ⌘Enter (Ctrl+Enter) while the row has the focus. */
  onModEnter?: () => void;
}

function Row({
  children,
  title,
  selected,
  current,
  indent,
  plain,
  className,
  badge,
  actions,
  menu,
  onClick,
  onDoubleClick,
  onModEnter,
}: RowProps) {
  const classes = ['sb-item', selected ? 'on' : '', indent ? 'ind' : '', className ?? ''].filter(Boolean).join(' ');
  const onContextMenu = menu ? (e: MouseEvent) => contextMenuAt(e, menu.items(), menu.label) : undefined;
  const onKeyDown = onModEnter
    ? (e: KeyboardEvent) => {
        if (e.key === 'Enter' && modKey(e)) {
          e.preventDefault();
          e.stopPropagation();
          onModEnter();
        }
      }
    : undefined;
  const body = (
    <>
      {children}
      {badge ? <span className="sb-badge">{badge}</span> : null}
    </>
  );
  return (
    <div className={classes} onContextMenu={onContextMenu}>
      {plain ? (
        <div className="sb-row" title={title}>
          {body}
        </div>
      ) : (
        <button
          type="button"
          className="sb-row"
          title={title}
          aria-current={current ? 'true' : undefined}
          onClick={onClick}
          onDoubleClick={onDoubleClick}
          onKeyDown={onKeyDown}
        >
          {body}
        </button>
      )}
      {actions ? <span className="sb-acts">{actions}</span> : null}
    </div>
  );
}

function Act({ label, onClick, disabled, name }: { label: string; onClick: () => void; disabled?: boolean; name?: string }) {
  return (
    <button type="button" className="sb-act" aria-label={name} disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

function IconAct({ icon, name, tip, onClick }: { icon: string; name: string; tip: string; onClick: (e: MouseEvent) => void }) {
  return (
    <button type="button" className="sb-act icon" aria-label={name} title={tip} onClick={onClick}>
      <Icon name={icon} />
    </button>
  );
}

export function AheadBehind({ ahead, behind }: { ahead: number; behind: number }) {
  if (!ahead && !behind) return null;
  return (
    <span className="ab">
      {ahead > 0 ? <span className="ab-up">{`↑${ahead}`}</span> : null}
      {behind > 0 ? <span className="ab-down">{`↓${behind}`}</span> : null}
    </span>
  );
}

export function SidebarSection({
  title,
  action,
  children,
}: {
  title: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="sb-sec" aria-label={title}>
      <div className="sb-h">
        <h3>{title}</h3>
        {action}
      </div>
      {children}
    </section>
  );
}

function PlusAction({ name, tip, onClick }: { name: string; tip: string; onClick: () => void }) {
  return (
    <button type="button" className="icon-btn sm" aria-label={name} title={tip} onClick={onClick}>
      <Icon name="plus" />
    </button>
  );
}

// ---- Windowing -----------------------------------------------------------------

/**
 * Rows `0 … count-1`, all of them for short lists; for long ones only those in
 * view of the sidebar's scroll area, inside a box as tall as the whole list.
 */
function Rows({ count, render }: { count: number; render: (i: number) => ReactNode }) {
  if (count <= WINDOW_FROM) return <>{Array.from({ length: count }, (_, i) => render(i))}</>;
  return <WindowedRows count={count} render={render} />;
}

function WindowedRows({ count, render }: { count: number; render: (i: number) => ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  // Measured before the first paint; nothing is drawn ahead of that.
  const [range, setRange] = useState<[number, number]>([0, 0]);

  useLayoutEffect(() => {
    // The scroll area's own ref is attached only after this effect on the first mount.
    const el = box.current;
    const sc = el?.closest<HTMLElement>('.sb-scroll');
    if (!sc || !el) return;
    const update = () => {
      const top = el.getBoundingClientRect().top - sc.getBoundingClientRect().top;
      const view = sc.clientHeight || FALLBACK_VIEW;
      const [start, end] = rowsInView(-top, view, ROW_H, count, OVERSCAN);
      setRange((r) => (r[0] === start && r[1] === end ? r : [start, end]));
    };
    update();
    sc.addEventListener('scroll', update, { passive: true });
    // The viewport's size, and the content's height, which changes when a section above grows or shrinks.
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    ro?.observe(sc);
    if (sc.firstElementChild) ro?.observe(sc.firstElementChild);
    return () => {
      sc.removeEventListener('scroll', update);
      ro?.disconnect();
    };
  }, [count]);

  const [start, end] = range;
  const rows: ReactNode[] = [];
  for (let i = start; i < Math.min(end, count); i++) rows.push(render(i));
  return (
    <div ref={box} className="sb-win" style={{ height: count * ROW_H }}>
      <div style={{ transform: `translateY(${start * ROW_H}px)` }}>{rows}</div>
    </div>
  );
}

// ---- Top -----------------------------------------------------------------------

function RepoButton({ mainName }: { mainName: string }) {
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
        <span className="mono sb-repo-b">{branch}</span>
      </span>
      <span className="hint">{keyHint('⌘P')}</span>
      <Icon name="chev" />
    </button>
  );
}

function IdentityCard() {
  const identity = useApp((s) => s.identity);
  const check = useApp((s) => s.identityCheck);
  const open = () => openSheet('repoSettings');
  if (!identity || (!identity.name && !identity.email)) {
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
        <b>{identity.name || 'No name set'}</b>
        {check?.mismatch ? (
          <span className="sb-id-s warn-t">{`Expected ${check.expected?.email ?? ''}`}</span>
        ) : (
          <span className="sb-id-s">{(identity.email || 'no email set') + signingSuffix(identity)}</span>
        )}
      </span>
    </button>
  );
}

// ---- Repositories ----------------------------------------------------------------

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
      <span className={w.prunable ? 'sb-name mono muted' : 'sb-name mono'}>{name}</span>
      {w.changes > 0 ? <span className="sb-dot warn-bg" title={plural(w.changes, 'changed file')} /> : null}
    </Row>
  );
}

function RepositoriesSection({ mainName, main }: { mainName: string; main: Worktree | null }) {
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
        <span className="sb-name">{mainName}</span>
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
          <span className="sb-name mono">{head.branch ?? `detached at ${head.oid ? head.oid.slice(0, 7) : '—'}`}</span>
        </Row>
      ) : (
        ordered.map((w) => <SidebarWorktree key={w.path} w={w} mainTip={mainTip} />)
      )}
      {shownPins.map((p) => (
        <Row key={p} title={p} onClick={() => void openRepository(p)}>
          <Icon name="repo" />
          <span className="sb-name">{baseName(p)}</span>
        </Row>
      ))}
    </SidebarSection>
  );
}

// ---- Branches, remotes, tags ---------------------------------------------------------

const BranchRow = memo(function BranchRow({ b }: { b: Branch }) {
  const switchTo = () => void switchToBranch(b.name);
  return (
    <Row
      selected={b.current}
      current={b.current}
      title={b.current ? `${b.name} is checked out` : `${b.name}. Double-click to switch to it.`}
      menu={{ label: b.name, items: () => branchMenuItems(b) }}
      onClick={() => void jumpToRevision(b.name)}
      onDoubleClick={b.current ? undefined : switchTo}
      onModEnter={b.current ? undefined : switchTo}
      badge={<AheadBehind ahead={b.ahead} behind={b.behind} />}
      actions={
        <>
          {b.current ? null : <Act label="Switch" name={`Switch to ${b.name}`} onClick={switchTo} />}
          <IconAct
            icon="more"
            name={`More for ${b.name}`}
            tip="More"
            onClick={(e) => menuAnchor(e, branchMenuItems(b), b.name, true)}
          />
          {b.current ? null : (
            <IconAct icon="trash" name={`Delete branch ${b.name}`} tip="Delete branch" onClick={() => void removeBranch(b.name)} />
          )}
        </>
      }
    >
      <Icon name="branch" />
      <span className="sb-name mono">{b.name}</span>
    </Row>
  );
});

function BranchesSection() {
  const branches = useSteadyList(useApp((s) => s.branches), sameBranch);
  const local = useMemo(() => branches.filter((b) => b.kind === 'local'), [branches]);
  return (
    <SidebarSection title="Branches" action={<PlusAction name="New branch" tip="New branch" onClick={() => openSheet('branch')} />}>
      <Rows count={local.length} render={(i) => <BranchRow key={local[i].name} b={local[i]} />} />
    </SidebarSection>
  );
}

const RemoteBranchRow = memo(function RemoteBranchRow({ b, remote }: { b: Branch; remote: string }) {
  const checkOut = () => void checkOutRemoteBranch(b.name);
  return (
    <Row
      indent
      title={`${b.name}. Double-click to check it out.`}
      menu={{ label: b.name, items: () => branchMenuItems(b) }}
      onClick={() => void jumpToRevision(b.name)}
      onDoubleClick={checkOut}
      actions={<Act label="Check out" name={`Check out ${b.name}`} onClick={checkOut} />}
    >
      <span className="sb-name mono">{b.name.slice(remote.length + 1)}</span>
    </Row>
  );
});

type RemoteItem = { head: string; count: number } | { branch: Branch; remote: string };

function RemotesSection() {
  const branches = useSteadyList(useApp((s) => s.branches), sameBranch);
  const groups = useMemo(() => remoteGroups(branches), [branches]);
  if (groups.length === 0) return null;
  const long = groups.reduce((n, g) => n + g.branches.length + 1, 0) > WINDOW_FROM;
  if (!long) {
    return (
      <SidebarSection title="Remotes">
        {groups.map((g) => (
          <div key={g.remote} role="group" aria-label={g.remote}>
            <RemoteHead remote={g.remote} count={g.branches.length} />
            {g.branches.map((b) => (
              <RemoteBranchRow key={b.name} b={b} remote={g.remote} />
            ))}
          </div>
        ))}
      </SidebarSection>
    );
  }
  return <LongRemotes groups={groups} />;
}

function LongRemotes({ groups }: { groups: ReturnType<typeof remoteGroups> }) {
  // One flat list, so a refresh draws only the rows in view.
  const items = useMemo(() => {
    const out: RemoteItem[] = [];
    for (const g of groups) {
      out.push({ head: g.remote, count: g.branches.length });
      for (const b of g.branches) out.push({ branch: b, remote: g.remote });
    }
    return out;
  }, [groups]);
  return (
    <SidebarSection title="Remotes">
      <Rows
        count={items.length}
        render={(i) => {
          const it = items[i];
          return 'head' in it ? (
            <RemoteHead key={`h:${it.head}`} remote={it.head} count={it.count} />
          ) : (
            <RemoteBranchRow key={it.branch.name} b={it.branch} remote={it.remote} />
          );
        }}
      />
    </SidebarSection>
  );
}

function RemoteHead({ remote, count }: { remote: string; count: number }) {
  return (
    <Row plain title={remote} badge={<span className="muted">{count}</span>}>
      <span className="sb-dot remote-bg" />
      <span className="sb-name">{remote}</span>
    </Row>
  );
}

const TagRow = memo(function TagRow({ t, now, pushing }: { t: Tag; now: number; pushing: boolean }) {
  return (
    <Row
      title={t.message ? `${t.name}: ${t.message}` : t.name}
      menu={{ label: t.name, items: () => tagMenuItems(t) }}
      onClick={() => void jumpToRevision(t.name)}
      badge={t.time !== null ? <span className="muted">{relativeTime(t.time, now)}</span> : null}
      actions={
        <>
          <Act label="Push" name={`Push ${t.name}`} disabled={pushing} onClick={() => void publishTag(t.name)} />
          <IconAct icon="trash" name={`Delete tag ${t.name}`} tip="Delete tag" onClick={() => void removeTag(t.name)} />
        </>
      }
    >
      <Icon name="tag" />
      <span className="sb-name mono">{t.name}</span>
    </Row>
  );
});

function TagsSection({ now }: { now: number }) {
  const tags = useSteadyList(useApp((s) => s.tags), sameTag);
  const pushing = useApp((s) => !!s.busy.push);
  // Sorted when a row is first drawn: far down a long sidebar that may be never.
  const ordered = useMemo(() => {
    let sorted: Tag[] | null = null;
    return () => (sorted ??= tagsInOrder(tags));
  }, [tags]);
  if (tags.length === 0) return null;
  const row = (i: number) => {
    const t = ordered()[i];
    return <TagRow key={t.name} t={t} now={now} pushing={pushing} />;
  };
  return (
    <SidebarSection title="Tags">
      <Rows count={tags.length} render={row} />
    </SidebarSection>
  );
}

// ---- Stashes, submodules, LFS ---------------------------------------------------------

function StashRow({ st, now }: { st: StashEntry; now: number }) {
  const text = stashText(st.message);
  return (
    <Row
      plain
      title={st.message}
      badge={<span className="muted">{relativeTime(st.time, now)}</span>}
      actions={
        <>
          <Act label="Apply" name={`Apply stash ${text}`} onClick={() => void applyStashAt(st.index, false)} />
          <Act label="Pop" name={`Pop stash ${text}`} onClick={() => void applyStashAt(st.index, true)} />
          <IconAct icon="trash" name={`Drop stash ${text}`} tip="Drop stash" onClick={() => void dropStashAt(st.index, text)} />
        </>
      }
    >
      <Icon name="stash" />
      <span className="sb-name">{text}</span>
    </Row>
  );
}

function StashesSection({ now }: { now: number }) {
  const stashes = useApp((s) => s.stashes);
  if (stashes.length === 0) return null;
  return (
    <SidebarSection title="Stashes">
      {stashes.map((st) => (
        <StashRow key={`${st.index}:${st.oid}`} st={st} now={now} />
      ))}
    </SidebarSection>
  );
}

const SUBMODULE_WORDS: Record<Submodule['state'], [string, string] | null> = {
  ok: null,
  modified: ['Modified', 'warn-t'],
  uninitialized: ['Not set up', 'muted'],
  conflict: ['Conflict', 'bad-t'],
};

function SubmodulesSection() {
  const submodules = useApp((s) => s.submodules);
  const updating = useApp((s) => !!s.busy.submodules);
  if (submodules.length === 0) return null;
  const someNotOk = submodules.some((m) => m.state !== 'ok');
  return (
    <SidebarSection
      title="Submodules"
      action={
        someNotOk ? (
          <button type="button" className="link-btn" disabled={updating} onClick={() => void updateSubmodulePaths(null)}>
            {updating ? 'Updating…' : 'Update all'}
          </button>
        ) : null
      }
    >
      {submodules.map((m) => {
        const word = SUBMODULE_WORDS[m.state];
        return (
          <Row
            key={m.path}
            plain
            title={m.oid ? `${m.path} at ${m.oid.slice(0, 7)}` : m.path}
            badge={word ? <span className={word[1]}>{word[0]}</span> : null}
            actions={
              word ? (
                <Act label="Update" name={`Update ${m.path}`} disabled={updating} onClick={() => void updateSubmodulePaths([m.path])} />
              ) : null
            }
          >
            <Icon name="folder" />
            <span className="sb-name mono">{m.path}</span>
          </Row>
        );
      })}
    </SidebarSection>
  );
}

function LfsLine() {
  const lfs = useApp((s) => s.lfs);
  const pulling = useApp((s) => !!s.busy.lfs);
  if (!lfs?.used) return null;
  return (
    <div className="sb-lfs">
      <span className="grow">{`Git LFS, ${plural(lfs.files, 'file')}`}</span>
      {lfs.installed ? (
        <button type="button" className="link-btn" disabled={pulling} onClick={() => void pullLfsFiles()}>
          {pulling ? 'Pulling…' : 'Pull LFS files'}
        </button>
      ) : (
        <span className="muted" title={`Install it with ${systemWords().installLfs}, then reopen the repo`}>
          Git LFS isn't installed
        </span>
      )}
    </div>
  );
}

// ---- Hosts and recent ---------------------------------------------------------------

function HostsSection() {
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

function RecentSection({ mainPath }: { mainPath: string | null }) {
  const repo = useApp((s) => s.repo)!;
  const recent = useApp((s) => s.recent);
  const worktrees = useApp((s) => s.worktrees);
  const pinned = useApp((s) => s.workspace?.repos);
  const shown = useMemo(
    () => recentShown(recent, repo.path, pinnedShown(pinned ?? [], repo.path, mainPath), worktrees),
    [recent, repo.path, pinned, mainPath, worktrees],
  );
  if (shown.length === 0) return null;
  return (
    <SidebarSection title="Recent">
      {shown.map((r) => (
        <Row key={r.path} title={r.path} onClick={() => void openRepository(r.path)} badge={<span className="muted">{displayPath(parentOf(r.path))}</span>}>
          <Icon name="repo" />
          <span className="sb-name">{r.name}</span>
        </Row>
      ))}
    </SidebarSection>
  );
}

// ---- Footer --------------------------------------------------------------------------

function Footer() {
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

// ---- The sidebar ---------------------------------------------------------------------

export function Sidebar() {
  const repo = useApp((s) => s.repo);
  const worktrees = useApp((s) => s.worktrees);
  const now = useMinuteClock();
  if (!repo) return null;
  const main = worktrees.find((w) => w.isMain) ?? null;
  const mainName = (main && baseName(main.path)) || repo.name;
  return (
    <div className="sidebar">
      <div className="sb-top">
        <RepoButton mainName={mainName} />
        <IdentityCard />
      </div>
      <div className="sb-scroll">
        <div className="sb-content">
          <RepositoriesSection mainName={mainName} main={main} />
          <BranchesSection />
          <RemotesSection />
          <TagsSection now={now} />
          <StashesSection now={now} />
          <SubmodulesSection />
          <LfsLine />
          <HostsSection />
          <RecentSection mainPath={main?.path ?? null} />
        </div>
      </div>
      <Footer />
    </div>
  );
}


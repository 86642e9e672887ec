// The sidebar's sections of branches, remotes, tags, stashes, submodules and LFS.
import { memo, useMemo } from 'react';
import { openSheet } from '../page/overlays';
import { plural, relativeTime } from '../format';
import { jumpToRevision } from '../history/selection';
import { systemWords } from '../platform';
import { useApp, useBusy } from '../store';
import type { Branch, StashEntry, Submodule, Tag } from '../types';
import { Icon } from '../ui/Icon';
import { Visible } from '../ui/Visible';
import { menuAnchor } from '../ui/menu';
import {
  applyStashAt,
  branchMenuItems,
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
import { remoteGroups, sameBranch, sameTag, stashText, tagsInOrder } from './derive';
import { Act, AheadBehind, IconAct, PlusAction, Row, Rows, SidebarSection, WINDOW_FROM, useSteadyList } from './rows';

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
      <span className="sb-name mono">
        <Visible text={b.name} />
      </span>
    </Row>
  );
});

export function BranchesSection() {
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
      <span className="sb-name mono">
        <Visible text={b.name.slice(remote.length + 1)} />
      </span>
    </Row>
  );
});

type RemoteItem = { head: string; count: number } | { branch: Branch; remote: string };

export function RemotesSection() {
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
      <span className="sb-name">
        <Visible text={remote} />
      </span>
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
      <span className="sb-name mono">
        <Visible text={t.name} />
      </span>
    </Row>
  );
});

export function TagsSection({ now }: { now: number }) {
  const tags = useSteadyList(useApp((s) => s.tags), sameTag);
  const pushing = useBusy('push');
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

function StashRow({ st, now }: { st: StashEntry; now: number }) {
  const text = stashText(st.message);
  return (
    <Row
      plain
      title={st.message}
      badge={<span className="muted">{relativeTime(st.time, now)}</span>}
      actions={
        <>
          <Act label="Apply" name={`Apply stash ${text}`} onClick={() => void applyStashAt(st, false)} />
          <Act label="Pop" name={`Pop stash ${text}`} onClick={() => void applyStashAt(st, true)} />
          <IconAct icon="trash" name={`Drop stash ${text}`} tip="Drop stash" onClick={() => void dropStashAt(st, text)} />
        </>
      }
    >
      <Icon name="stash" />
      <span className="sb-name">{text}</span>
    </Row>
  );
}

export function StashesSection({ now }: { now: number }) {
  const stashes = useApp((s) => s.stashes);
  if (stashes.length === 0) return null;
  return (
    <SidebarSection title="Stashes">
      <Rows
        count={stashes.length}
        render={(i) => <StashRow key={`${stashes[i].index}:${stashes[i].oid}`} st={stashes[i]} now={now} />}
      />
    </SidebarSection>
  );
}

const SUBMODULE_WORDS: Record<Submodule['state'], [string, string] | null> = {
  ok: null,
  modified: ['Modified', 'warn-t'],
  uninitialized: ['Not set up', 'muted'],
  conflict: ['Conflict', 'bad-t'],
};

export function SubmodulesSection() {
  const submodules = useApp((s) => s.submodules);
  const updating = useBusy('submodules');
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
            <span className="sb-name mono">
              <Visible text={m.path} />
            </span>
          </Row>
        );
      })}
    </SidebarSection>
  );
}

export function LfsLine() {
  const lfs = useApp((s) => s.lfs);
  const pulling = useBusy('lfs');
  if (!lfs?.used) return null;
  // Without git-lfs nothing can list the files: no count is given for them.
  if (!lfs.installed) {
    return (
      <div className="sb-lfs" title={`Install it with ${systemWords().installLfs}, then reopen the repo`}>
        <span className="grow">Git LFS isn't installed</span>
      </div>
    );
  }
  return (
    <div className="sb-lfs">
      <span className="grow">{`Git LFS, ${plural(lfs.files, 'file')}`}</span>
      <button type="button" className="link-btn" disabled={pulling} onClick={() => void pullLfsFiles()}>
        {pulling ? 'Pulling…' : 'Pull LFS files'}
      </button>
    </div>
  );
}

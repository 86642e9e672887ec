// The palette's entries: a pure function of the page state when it opens.
import { openRepository } from '../page/repository';
import { openFileSheet, openNewWorktreeSheet, openRebaseSheet, openSheet, openTagSheet } from '../page/overlays';
import { setTab } from '../chrome/viewTab';
import { openInNewWindow, openTerminalAt, showInFinder } from '../page/openElsewhere';
import type { PageState } from '../store';
import type { LogRow } from '../types';
import { isMergeCommit, type OnHead } from '../history/commitMenu';
import { baseName, displayPath, hostOf, plural } from '../format';
import { closeShownRepository, runMenuCommand } from '../commands/menu';
import { askAbort, cherryPickOnto, continueOperation, mergeInto, rebaseCurrentOnto, revertCommit, skipStep } from '../ops/operations';
import { canSkip, opNoun, short7 } from '../ops/texts';
import { fetchRemote, pullBranch, pushBranch } from '../toolbar/remote';
import { submitCommit } from '../changes/actions';
import { pinIdentityHere } from '../changes/identity';
import { openFind } from '../history/find';
import { jumpToRevision } from '../history/selection';
import { openLocationSheet } from '../open/open';
import { SCHEMES, setFollowOS, setScheme } from '../theme';
import { cleanupCandidates, mainBranch, worktreeLabel } from '../worktrees/rules';
import { checkOutRemoteBranch, hasStashable, publishTag, pullLfsFiles, removeTag, switchToBranch, updateSubmodulePaths } from '../refs/actions';
import { switchWorkspace } from '../workspaces/workspaces';
import { PaletteList, type Entry, type Source, type Template } from './list';
import { systemWords } from '../platform';

export type PaletteMode = 'commands' | 'repos';

export type { Entry } from './list';

/** What the entries read besides the page state: the history row at the selection, when loaded. */
export interface EntryContext {
  selectedRow: LogRow | undefined;
  /** Whether that row's commit is in HEAD's history (see commitMenu's OnHead); left out when not asked yet. */
  selectedOnHead?: OnHead;
  /** Whether a commit is known to be in HEAD's history already; left out: none is known to be. */
  inHead?: (oid: string) => boolean;
}

/** Collects sources in list order; ready entries go into the last short list. */
class Sources {
  readonly list: Source[] = [];

  /** Adds ready entries of one group: id, label, keywords, action, optional hint. */
  group(name: string, icon: string) {
    return (id: string, label: string, keywords: string, run: () => void, hint?: string) => {
      let last = this.list[this.list.length - 1];
      if (last?.kind !== 'fixed') this.list.push((last = { kind: 'fixed', entries: [] }));
      last.entries.push({ id, group: name, icon, label, hint, keywords, run });
    };
  }

  /** Adds, for each name, one entry per template. */
  named(group: string, icon: string, names: string[], templates: Template[]): void {
    if (names.length && templates.length) this.list.push({ kind: 'named', group, icon, names, templates });
  }
}

const template = (idPrefix: string, before: string, after: string, keywords: string, act: (name: string) => void): Template => ({
  idPrefix,
  before,
  after,
  keywords,
  act,
});

function commandSources(s: PageState, ctx: EntryContext): Source[] {
  const out = new Sources();
  const repo = s.repo;
  if (repo) repositorySources(s, ctx, out);
  workspaceSources(s, out);
  const open = out.group('Repository', 'repo');
  open('open', 'Open repository…', 'folder ssh host', () => openLocationSheet(''), '⌘O');
  for (const r of s.recent) {
    if (r.path === repo?.path) continue;
    open(`recent:${r.path}`, `Open ${r.name}`, r.path, () => void openRepository(r.path));
  }
  if (repo) open('close', 'Close repository', '', () => void closeShownRepository(repo.path));
  if (repo) {
    const view = out.group('View', 'window');
    view('changes', 'Show Changes', 'tab', () => setTab('changes'), '⌘1');
    view('history', 'Show History', 'tab log', () => setTab('history'), '⌘2');
    view('worktrees', 'Show Worktrees', 'tab board', () => setTab('worktrees'), '⌘3');
  }
  const look = out.group('View', 'paint');
  look('appearance', 'Appearance…', 'theme colour color scheme', () => openSheet('appearance'));
  look('settings', 'Preferences…', 'settings updates analytics privacy', () => openSheet('settings'));
  for (const scheme of SCHEMES) {
    look(`scheme:${scheme.id}`, `Use the ${scheme.name} colour scheme`, 'appearance theme color', () => setScheme(scheme.id));
  }
  look(
    'follow',
    s.followOS
      ? `Stop following ${systemWords().systemPossessive} Light and Dark`
      : `Switch between Light and Dark with ${systemWords().system}`,
    'appearance theme system auto',
    () => setFollowOS(!s.followOS),
  );
  return out.list;
}

function repositorySources(s: PageState, ctx: EntryContext, out: Sources): void {
  const head = s.repo!.head;
  const here = head.branch ?? (head.oid ? short7(head.oid) : 'HEAD');
  const op = s.op;
  // While git still runs a step of it, nothing is offered that would race it.
  if (op && !op.running) {
    const noun = opNoun(op.kind);
    const add = out.group('In progress', 'merge');
    add('op:continue', `Continue the ${noun}`, 'resume conflicts', () => continueOperation());
    if (canSkip(op.kind)) add('op:skip', `Skip ${op.theirs}`, noun, () => void skipStep());
    add('op:abort', `Abort the ${noun}`, 'cancel stop', () => askAbort());
    if (op.conflicts.length) add('op:show', `Show ${plural(op.conflicts.length, 'conflicted file')}`, 'resolve', () => setTab('changes'));
  }

  const locals = s.branches.filter((b) => b.kind === 'local');
  const localNames = new Set(locals.map((b) => b.name));
  const others = locals.filter((b) => !b.current).map((b) => b.name);
  // A branch checked out in another worktree can't be switched to here (git
  // refuses); that worktree is opened instead.
  const elsewhere = new Map(
    s.worktrees.filter((w) => !w.current && !w.prunable && w.branch !== null).map((w) => [w.branch!, w]),
  );
  const remotes = s.branches.filter((b) => b.kind === 'remote' && !b.name.endsWith('/HEAD')).map((b) => b.name);
  const untracked = remotes.filter((name) => !localNames.has(name.slice(name.indexOf('/') + 1)));
  out.named('Branches', 'branch', others.filter((name) => !elsewhere.has(name)), [
    template('switch:', 'Switch to ', '', 'checkout branch', (name) => void switchToBranch(name)),
  ]);
  const inWorktree = out.group('Branches', 'branch');
  for (const name of others) {
    const w = elsewhere.get(name);
    if (!w) continue;
    inWorktree(
      `switch:${name}`,
      `Switch to ${name} in its worktree`,
      'checkout branch worktree open',
      () => void openRepository(w.path),
      displayPath(w.path),
    );
  }
  out.named('Branches', 'branch', untracked, [
    template('co:', 'Check out ', '', 'remote branch track', (name) => void checkOutRemoteBranch(name)),
  ]);
  out.group('Branches', 'branch')('branch', 'New branch…', 'create', () => runMenuCommand('new-branch'));

  // A branch whose tip is already in HEAD's history has nothing to merge, so
  // its merge entry is left out, as the commit menu disables it.
  const tips = new Map(s.branches.map((b) => [b.name, b.oid]));
  const inHead = ctx.inHead;
  const mergeable = inHead ? [...others, ...remotes].filter((name) => !inHead(tips.get(name)!)) : [...others, ...remotes];
  out.named('Merge and rebase', 'merge', mergeable, [
    template('merge:', 'Merge ', ` into ${here}`, 'merge branch', (name) => void mergeInto(name)),
  ]);
  out.named('Merge and rebase', 'merge', [...others, ...remotes], [
    template('rebase:', `Rebase ${here} onto `, '', 'rebase branch', (name) => void rebaseCurrentOnto(name)),
    template('irebase:', 'Interactive rebase onto ', '…', 'rebase squash fixup reorder reword', openRebaseSheet),
  ]);

  const row = ctx.selectedRow;
  if (s.tab === 'history' && s.selOid && row) {
    const short = row.short;
    const commit = out.group(`Commit ${short}`, 'history');
    // Offered once the commit is known not to be on HEAD already (or that can't be told);
    // a merge commit is neither picked nor reverted (git would need a parent chosen).
    const merge = isMergeCommit(row);
    if (!merge && row.oid !== head.oid && (ctx.selectedOnHead === false || ctx.selectedOnHead === null))
      commit('c:pick', `Cherry-pick ${short} onto ${here}`, 'cherry pick commit', () => void cherryPickOnto(row.oid));
    if (!merge) commit('c:revert', `Revert ${short}`, 'undo commit', () => void revertCommit(row.oid));
    commit('c:irebase', `Interactive rebase from ${short}…`, 'rebase squash reorder', () => openRebaseSheet(row.oid));
    commit('c:tag', `Create tag on ${short}…`, 'tag release', () => openTagSheet(row.oid));
  }

  out.group('History', 'search')('find', 'Find commits…', 'search filter author path date', () => openFind(), '⌘F');

  out.named(
    'Tags',
    'tag',
    s.tags.map((t) => t.name),
    [
      template('tag:show:', 'Show tag ', '', 'jump history', (name) => void jumpToRevision(name)),
      template('tag:push:', 'Push tag ', '', 'remote', (name) => void publishTag(name)),
      template('tag:del:', 'Delete tag ', '', 'remove', (name) => void removeTag(name)),
    ],
  );

  const wt = out.group('Worktrees', 'worktree');
  // ⌘N opens the sheet on a new branch, so its hint goes there.
  wt('wt:new', 'Create worktree from a branch', 'new worktree', () => openNewWorktreeSheet({ source: 'branch' }));
  wt('wt:newb', 'Create worktree with a new branch', 'new worktree agent', () => openNewWorktreeSheet({ source: 'newBranch' }), '⌘N');
  wt('wt:pr', 'Create worktree from a pull request', 'new worktree pr review', () => openNewWorktreeSheet({ source: 'pr' }), '⌘⇧N');
  wt('wt:board', 'Show worktrees', 'board tab', () => setTab('worktrees'), '⌘3');
  const clean = cleanupCandidates(s.worktrees, mainBranch(s.branches)?.oid ?? null).length;
  if (clean > 0) wt('wt:clean', `Remove ${plural(clean, 'merged or gone worktree')}…`, 'clean up prune', () => openSheet('cleanup'));
  wt('wt:settings', 'Worktree settings…', 'folder pattern recipe setup', () => openSheet('worktreeSettings'));
  for (const w of s.worktrees) {
    if (w.prunable) continue;
    const t = worktreeLabel(w);
    if (!w.current) {
      wt(`wt:win:${w.path}`, `Open ${t} in a new window`, 'worktree window', () => void openInNewWindow(w.path, t));
      wt(`wt:here:${w.path}`, `Open ${t} here`, 'worktree switch', () => void openRepository(w.path));
    }
    wt(`wt:term:${w.path}`, `Open ${t} in Terminal`, 'worktree shell', () => void openTerminalAt(w.path));
    wt(`wt:finder:${w.path}`, `Reveal ${t} in ${systemWords().FileManager}`, 'worktree folder', () => void showInFinder(w.path));
  }

  // A file changed here and also in the selected commit is listed once.
  const paths = new Set(s.status.map((c) => c.path));
  if (s.tab === 'history') for (const p of s.detailPaths) paths.add(p);
  out.named('Files', 'file', [...paths], [
    template('blame:', 'Blame ', '', 'who annotate lines', (p) => openFileSheet(p, 'blame', null)),
    template('fh:', 'History of ', '', 'file log commits', (p) => openFileSheet(p, 'history', null)),
  ]);

  const remote = out.group('Remote', 'fetch');
  remote('fetch', 'Fetch', 'remote update', () => void fetchRemote());
  remote('pull', head.behind ? `Pull ${head.behind} from ${head.upstream}` : 'Pull', 'remote', () => void pullBranch());
  remote('push', head.ahead ? `Push ${head.ahead} to ${head.upstream}` : 'Push', 'remote upload', () => void pushBranch());

  const changes = out.group('Changes', 'changes');
  // Offered only when a stash would take something, as the toolbar's Stash acts.
  if (hasStashable(s.status, s.submodules)) changes('stash', 'Stash all changes', 'save shelve', () => runMenuCommand('stash'));
  changes('commit', 'Commit staged changes', '', () => void submitCommit(), '⌘↵');

  const more = out.group('Repository', 'folder');
  if (s.submodules.some((m) => m.state !== 'ok')) more('sub', 'Update submodules', 'submodule init', () => void updateSubmodulePaths(null));
  if (s.lfs?.used) more('lfs', 'Pull LFS files', 'git lfs large', () => void pullLfsFiles());
}

function workspaceSources(s: PageState, out: Sources): void {
  const ws = out.group('Workspaces', 'window');
  for (const w of s.workspaces) {
    if (w.id === s.workspace?.id) continue;
    ws(`ws:${w.id}`, `Switch to the ${w.name} workspace`, 'workspace window', () => void switchWorkspace(w.id));
  }
  ws('ws:manage', 'Manage workspaces and identities…', 'workspace identity rules', () => runMenuCommand('workspaces'));
  if (!s.repo) return;
  ws('repo:settings', 'Repository settings…', 'identity tags', () => runMenuCommand('repo-settings'));
  for (const i of s.identities) {
    ws(`id:${i.id}`, `Commit as ${i.label} in this repo`, `identity ${i.email}`, () => void pinIdentityHere(i.id));
  }
  ws('id:follow', 'Follow the workspace identity in this repo', 'identity reset', () => void pinIdentityHere(null));
}

/** A repository's name in the switcher: its host first when it is remote. */
function repoLabel(path: string): string {
  const host = hostOf(path);
  return host ? `${host}: ${baseName(path)}` : baseName(path);
}

function repoSources(s: PageState): Source[] {
  const entries: Entry[] = [];
  const seen = new Set<string>(s.repo ? [s.repo.path] : []);
  const add = (groupName: string, icon: string, path: string, label: string) => {
    if (seen.has(path)) return;
    seen.add(path);
    entries.push({
      id: `switch:${path}`,
      group: groupName,
      icon,
      label,
      hint: displayPath(path),
      keywords: path,
      run: () => void openRepository(path),
    });
  };
  for (const p of s.repoTabs) add('Open tabs', 'repo', p, repoLabel(p));
  if (s.workspace) for (const p of s.workspace.repos) add(s.workspace.name, 'repo', p, repoLabel(p));
  for (const w of s.worktrees) {
    if (!w.prunable) add('Worktrees', 'worktree', w.path, `${baseName(w.path)} (${worktreeLabel(w)})`);
  }
  for (const r of s.recent) add('Recent', 'history', r.path, repoLabel(r.path));
  entries.push({
    id: 'open',
    group: 'Other',
    icon: 'plus',
    label: 'Open another repository…',
    hint: '⌘O',
    keywords: 'folder ssh host',
    run: () => openLocationSheet(''),
  });
  return [{ kind: 'fixed', entries }];
}

/** The palette's list for the state of the moment it opens. */
export function paletteList(mode: PaletteMode, s: PageState, ctx: EntryContext): PaletteList {
  return new PaletteList(mode === 'repos' ? repoSources(s) : commandSources(s, ctx));
}

/** Every entry, made (tests and small lists). */
export function paletteEntries(mode: PaletteMode, s: PageState, ctx: EntryContext): Entry[] {
  return paletteList(mode, s, ctx).all();
}

export const queryWords = (query: string): string[] => query.toLowerCase().split(/\s+/).filter(Boolean);

/** What the jump entry reads of the open repository. */
export type JumpRepo = Pick<PageState, 'stashes' | 'branches' | 'tags'>;

/**
 * Whether a revision names the stash (refs/stash, stash@{N}, or either with
 * ^, ~ or : after it) that the repository doesn't have. A branch or tag named
 * "stash" is what git finds when there is no stash, so that one stays.
 */
function missingStash(rev: string, repo: JumpRepo): boolean {
  const m = /^(?:refs\/)?stash(?:@\{(\d+)\})?(?:[\^~:].*)?$/.exec(rev);
  if (!m) return false;
  if (m[1] !== undefined) return Number(m[1]) >= repo.stashes.length;
  if (repo.stashes.length > 0 || rev.startsWith('refs/')) return repo.stashes.length === 0;
  return !repo.branches.some((b) => b.kind === 'local' && b.name === 'stash') && !repo.tags.some((t) => t.name === 'stash');
}

/** The extra entry that jumps the history to a one-word query, when it applies. */
export function jumpEntry(query: string, mode: PaletteMode, repo: JumpRepo | null): Entry | null {
  const q = query.trim();
  if (mode !== 'commands' || !repo || q === '' || /\s/.test(q) || missingStash(q, repo)) return null;
  return { id: 'jump', group: 'History', icon: 'history', label: `Jump to ${q} in History`, keywords: '', run: () => void jumpToRevision(q) };
}

/** The matches of a query, then the jump entry when it applies. */
export function visibleEntries(list: PaletteList, query: string, mode: PaletteMode, repo: JumpRepo | null): Entry[] {
  const words = queryWords(query);
  const out = words.length ? Array.from(list.match(words), (i) => list.entry(i)) : list.all();
  const jump = jumpEntry(query, mode, repo);
  if (jump) out.push(jump);
  return out;
}

import { beforeEach, describe, expect, it } from 'vitest';
import { OPERATIONS, api, errorCode, errorMessage, invokeCommand, normalizeError } from './api';
import { FakeBackend } from './test/fakeBackend';

let fake: FakeBackend;
beforeEach(() => {
  fake = new FakeBackend().install();
});

describe('operation table', () => {
  // operation, arguments given, command sent, arguments object sent
  const rows: [keyof typeof api, unknown[], string, Record<string, unknown>][] = [
    ['status', ['/r'], 'status', { repo: '/r' }],
    ['commit', ['/r', 'msg', false], 'commit', { repo: '/r', message: 'msg', amend: false, force: false }],
    ['commit', ['/r', 'msg', true, true], 'commit', { repo: '/r', message: 'msg', amend: true, force: true }],
    ['worktrees', ['/r'], 'worktrees', { repo: '/r', detail: true, ownStatus: true }],
    ['worktrees', ['/r', false], 'worktrees', { repo: '/r', detail: false, ownStatus: true }],
    ['worktrees', ['/r', true, false], 'worktrees', { repo: '/r', detail: true, ownStatus: false }],
    ['openRepo', ['/r/sub'], 'open_repo', { path: '/r/sub' }],
    ['recentRepos', [], 'recent_repos', {}],
    ['resolveLocation', ['~'], 'resolve_location', { input: '~' }],
    ['logPage', ['/r', 200, 200], 'log_page', { repo: '/r', offset: 200, limit: 200 }],
    ['blame', ['/r', 'a.ts'], 'blame', { repo: '/r', path: 'a.ts', rev: null }],
    ['createBranch', ['/r', 'b', null, true], 'create_branch', { repo: '/r', name: 'b', start: null, checkout: true }],
    ['checkoutRemote', ['/r', 'origin/x', null], 'checkout_remote', { repo: '/r', remoteBranch: 'origin/x', localName: null }],
    ['stageHunk', ['/r', 'a.ts', 1, '@@ -9 +9 @@'], 'stage_hunk', { repo: '/r', path: 'a.ts', hunk: 1, expect: '@@ -9 +9 @@' }],
    ['unstageHunk', ['/r', 'a.ts', 0, '@@ -1 +1 @@'], 'unstage_hunk', { repo: '/r', path: 'a.ts', hunk: 0, expect: '@@ -1 +1 @@' }],
    ['stashApply', ['/r', 2, 'c0ffee', true], 'stash_apply', { repo: '/r', index: 2, oid: 'c0ffee', pop: true }],
    ['stashDrop', ['/r', 1, 'c0ffee'], 'stash_drop', { repo: '/r', index: 1, oid: 'c0ffee' }],
    ['opContinue', ['/r'], 'op_continue', { repo: '/r', message: null }],
    ['merge', ['/r', 'dev', true], 'merge', { repo: '/r', rev: 'dev', noFf: true }],
    ['worktreeDiskUsage', ['/w'], 'worktree_disk_usage', { path: '/w' }],
    ['removeWorktree', ['/r', '/w', false], 'remove_worktree', { repo: '/r', path: '/w', force: false }],
    ['setRepoIdentity', ['/r', null], 'set_repo_identity', { repo: '/r', identityId: null }],
    ['track', ['app_launched', { scheme: 'dark' }], 'track', { event: 'app_launched', properties: { scheme: 'dark' } }],
    ['setAnalyticsEnabled', [true], 'set_analytics_enabled', { enabled: true }],
    ['currentWorkspace', [], 'current_workspace', {}],
    ['installUpdate', [], 'install_update', {}],
  ];
  it.each(rows)('%s(%j) sends %s', async (name, args, cmd, sent) => {
    await (api[name] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(fake.calls.at(-1)).toEqual({ cmd, args: sent });
  });

  it('names every command in snake case after its operation', () => {
    const camel = (c: string) => c.replace(/_(\w)/g, (_, ch: string) => ch.toUpperCase());
    for (const [name, row] of Object.entries(OPERATIONS)) expect(camel(row.command)).toBe(name);
  });

  it('never reaches a shell command through an operation', async () => {
    await expect(invokeCommand('plugin:window|set_title', {})).rejects.toEqual({
      code: 'invalid',
      message: 'Command plugin:window|set_title not found',
    });
    expect(fake.calls).toEqual([]);
  });
});

describe('file names that are not UTF-8', () => {
  // A name's display text travels with its bytes (base64) under `<key>Raw`;
  // a name without bytes sends nothing more, so peers that do not know the
  // field see the same arguments as before.
  const bad = { path: 'bad\uFFFD\uFFFDname.txt', pathRaw: 'YmFk//5uYW1lLnR4dA==' };
  const plain = { path: 'plain.txt' };
  const rows: [keyof typeof api, unknown[], string, Record<string, unknown>][] = [
    ['stageFiles', ['/r', [bad, plain, 'text.txt']], 'stage_files',
      { repo: '/r', paths: [bad.path, 'plain.txt', 'text.txt'], pathsRaw: [bad.pathRaw, null, null] }],
    ['unstageFiles', ['/r', [plain, 'x']], 'unstage_files', { repo: '/r', paths: ['plain.txt', 'x'] }],
    ['unstageFiles', ['/r', [bad]], 'unstage_files', { repo: '/r', paths: [bad.path], pathsRaw: [bad.pathRaw] }],
    ['fileDiff', ['/r', bad, 'staged'], 'file_diff', { repo: '/r', path: bad.path, pathRaw: bad.pathRaw, side: 'staged', whole: false }],
    ['fileDiff', ['/r', plain, 'unstaged'], 'file_diff', { repo: '/r', path: 'plain.txt', side: 'unstaged', whole: false }],
    ['stageHunk', ['/r', bad, 2, '@@ -1 +1 @@'], 'stage_hunk',
      { repo: '/r', path: bad.path, pathRaw: bad.pathRaw, hunk: 2, expect: '@@ -1 +1 @@' }],
    ['unstageHunk', ['/r', bad, 0, '@@ -1 +1 @@'], 'unstage_hunk',
      { repo: '/r', path: bad.path, pathRaw: bad.pathRaw, hunk: 0, expect: '@@ -1 +1 @@' }],
    ['blame', ['/r', bad, 'HEAD'], 'blame', { repo: '/r', path: bad.path, pathRaw: bad.pathRaw, rev: 'HEAD' }],
    ['fileHistory', ['/r', bad, 50], 'file_history', { repo: '/r', path: bad.path, pathRaw: bad.pathRaw, limit: 50 }],
    ['markResolved', ['/r', bad], 'mark_resolved', { repo: '/r', path: bad.path, pathRaw: bad.pathRaw }],
  ];
  it.each(rows)('%s(%j) sends %s', async (name, args, cmd, sent) => {
    await (api[name] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(fake.calls.at(-1)).toEqual({ cmd, args: sent });
  });
});

describe('rejections', () => {
  const cases: [string, unknown, { code: string; message: string }, string, string | undefined][] = [
    ['an error record passes', { code: 'notARepo', message: 'Nope.' }, { code: 'notARepo', message: 'Nope.' }, 'Nope.', 'notARepo'],
    ['a plain text becomes invalid', 'invalid args `x` for command `y`: z', { code: 'invalid', message: 'invalid args `x` for command `y`: z' }, 'invalid args `x` for command `y`: z', 'invalid'],
    ['an object without message', { reason: 1 }, { code: 'invalid', message: '[object Object]' }, '[object Object]', 'invalid'],
  ];
  it.each(cases)('%s', async (_, thrown, record, message, code) => {
    fake.fail('status', thrown);
    const e = await api.status('/r').catch((x: unknown) => x);
    expect(e).toEqual(record);
    expect(errorMessage(e)).toBe(message);
    expect(errorCode(e)).toBe(code);
  });

  it('reads a message from anything that carries one', () => {
    expect(errorMessage('plain')).toBe('plain');
    expect(errorMessage(new Error('boom'))).toBe('boom');
    expect(errorMessage({ code: 'x', message: 3 })).toBe('Something went wrong in the Git core.');
    expect(errorMessage({ reason: 1 })).toBe('Something went wrong in the Git core.');
    expect(errorMessage(undefined)).toBe('Something went wrong in the Git core.');
    expect(errorCode('plain')).toBeUndefined();
    expect(normalizeError(new Error('boom'))).toEqual({ code: 'invalid', message: 'boom' });
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { CommitInspector, FILE_H, signatureText } from './CommitInspector';
import { FileSheet, blameTints } from './FileSheet';
import type { BlameCommit, CommitDetail, CommitSignature, FileHistoryEntry } from './records';
import { getState, set } from '../store';
import { openFileSheet } from '../page/overlays';
import { resetHistory } from './cache';
import { FakeBackend, repoInfo, settle } from '../test/fakeBackend';
import type { FileDiff } from '../types';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
const NOW = Math.floor(Date.now() / 1000);

const detail = (oid: string, over: Partial<CommitDetail> = {}): CommitDetail => ({
  oid: oid.padEnd(40, '0'),
  parents: ['p'.repeat(40)],
  authorName: 'Ada',
  authorEmail: 'ada@example.com',
  authorTime: NOW - 7200,
  committerName: 'Ada',
  committerTime: NOW - 7200,
  message: `Subject of ${oid}\n\nBody line one\nline two\n`,
  refs: [],
  files: [
    { path: 'src/a.ts', oldPath: null, kind: 'modified', additions: 2, deletions: 1 },
    { path: 'b.md', oldPath: null, kind: 'added', additions: 5, deletions: 0 },
  ],
  signature: null,
  ...over,
});

const fileDiff = (path: string, text: string, kind: FileDiff['kind'] = 'modified'): FileDiff => ({
  path,
  oldPath: null,
  kind,
  binary: false,
  additions: 1,
  deletions: 0,
  hunks: [
    { header: '@@ -1 +1 @@', oldStart: 1, oldLines: 1, newStart: 1, newLines: 1, lines: [{ kind: 'add', old: null, new: 1, text }] },
  ],
});

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = new FakeBackend().install();
  set({ repo: repoInfo('/r') });
});

describe('commit inspector', () => {
  async function show(details: Record<string, CommitDetail>, oid: string) {
    fake
      .reply('commit_detail', (a) => details[String(a.oid)])
      .reply('commit_file_diff', (a) => fileDiff(String(a.path), `${String(a.oid).slice(0, 2)}:${String(a.path)}`));
    set({ selOid: oid });
    const view = render(<CommitInspector />);
    await act(() => settle(20));
    return view;
  }

  it('shows nothing selected, then the commit with its message, facts and first file', async () => {
    const empty = render(<CommitInspector />);
    expect(screen.getByText('Select a commit to see what it changed.')).toBeInTheDocument();
    empty.unmount();
    const d = detail('c1');
    await show({ [d.oid]: d }, d.oid);
    expect(screen.getByRole('heading').textContent).toBe('Subject of c1');
    expect(document.querySelector('.insp-body')!.textContent).toBe('Body line one\nline two');
    expect(document.querySelector('.insp-by')!.textContent).toBe('Ada, 2 hours ago');
    expect(screen.getByText('Not signed')).toBeInTheDocument();
    expect(screen.getByText('Parent')).toBeInTheDocument();
    expect(getState().detailPaths).toEqual(['src/a.ts', 'b.md']);
    expect(screen.getByText('c1:src/a.ts', { exact: false })).toBeInTheDocument();
  });

  it('cuts a long author name at the edge, whole on hover, and shows the characters that hide in it', async () => {
    const long = 'A'.repeat(10_000);
    const d = detail('c4', { authorName: `${long}\u2028x`, committerName: 'Zed\u200b', committerTime: NOW });
    await show({ [d.oid]: d }, d.oid);
    const [author, committer] = [...document.querySelectorAll('.insp-facts dd')].slice(0, 2);
    const who = author.querySelector('.insp-who')!;
    // The name is a box of its own that the style sheet cuts with an ellipsis; the time stays beside it.
    expect(who.textContent).toBe(`${long}\\u2028x`);
    expect(who.querySelector('.esc')!.textContent).toBe('\\u2028');
    expect(author.querySelector('.insp-by')!.textContent).toBe(`${long}\\u2028x, 2 hours ago`);
    expect(author.getAttribute('title')).toMatch(new RegExp(`^${long}\u2028x <ada@example.com>, `));
    expect(committer.querySelector('.insp-who')!.textContent).toBe('Zed\\u200B');
    expect(committer.getAttribute('title')).toMatch(/^Zed\u200b, /);
  });

  it.each([
    { gap: 30, name: 'Ada', shown: false },
    { gap: 90, name: 'Ada', shown: true },
    { gap: 0, name: 'Grace', shown: true },
  ])('Committed line at $gap s by $name: $shown', async ({ gap, name, shown }) => {
    const d = detail('c2', { committerTime: NOW - 7200 + gap, committerName: name });
    await show({ [d.oid]: d }, d.oid);
    expect(screen.queryByText('Committed') !== null).toBe(shown);
  });

  it.each([
    { parents: ['a'.repeat(40), 'b'.repeat(40)], files: [], label: 'Parents', text: 'A merge commit. It has no changes of its own.' },
    { parents: [], files: [], label: 'Parent', text: 'This commit changes no files.' },
  ])('$label without files', async ({ parents, files, label, text }) => {
    const d = detail('c3', { parents, files });
    await show({ [d.oid]: d }, d.oid);
    expect(screen.getByText(label)).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    if (parents.length === 0) expect(screen.getByText('none, this is the first commit')).toBeInTheDocument();
    else expect(screen.getAllByRole('button', { name: /^(aaaaaaa|bbbbbbb)$/ })).toHaveLength(2);
  });

  it('draws the rows in view of a commit of 50,000 files, and picks a file from far down', async () => {
    const files = Array.from({ length: 50_000 }, (_, i) => ({
      path: `gen/f${i}.txt`,
      oldPath: null,
      kind: 'added' as const,
      additions: 1,
      deletions: 0,
    }));
    const d = detail('c9', { files });
    await show({ [d.oid]: d }, d.oid);
    const box = document.querySelector('.insp-files') as HTMLDivElement;
    const drawn = () => box.querySelectorAll('.insp-file');
    expect(drawn().length).toBeLessThan(100);
    expect(drawn()[0].getAttribute('title')).toBe('gen/f0.txt');
    box.scrollTop = 40_000 * FILE_H;
    fireEvent.scroll(box);
    const far = [...drawn()].find((b) => b.getAttribute('title') === 'gen/f40005.txt')!;
    expect(drawn().length).toBeLessThan(100);
    // The spacers keep the scroll height of every row.
    const pads = [...box.children].filter((c) => !c.classList.contains('insp-file')) as HTMLElement[];
    expect(pads.reduce((a, p) => a + parseFloat(p.style.height), 0) + drawn().length * FILE_H).toBe(50_000 * FILE_H);
    fireEvent.click(far);
    await act(() => settle(20));
    expect(far).toHaveAttribute('aria-current', 'true');
    expect(screen.getByText('c9:gen/f40005.txt', { exact: false })).toBeInTheDocument();
  });

  it('keeps the same path selected across commits, else takes the new first file', async () => {
    const one = detail('d1');
    const two = detail('d2', { files: [{ path: 'x.txt', oldPath: null, kind: 'added', additions: 1, deletions: 0 }, ...one.files] });
    const three = detail('d3', { files: [{ path: 'z.txt', oldPath: null, kind: 'added', additions: 1, deletions: 0 }] });
    await show({ [one.oid]: one, [two.oid]: two, [three.oid]: three }, one.oid);
    fireEvent.click(screen.getByTitle('b.md'));
    await act(() => settle(20));
    expect(screen.getByText('d1:b.md', { exact: false })).toBeInTheDocument();
    await act(async () => {
      set({ selOid: two.oid });
      await settle(20);
    });
    expect(screen.getByText('d2:b.md', { exact: false })).toBeInTheDocument();
    await act(async () => {
      set({ selOid: three.oid });
      await settle(20);
    });
    expect(screen.getByText('d3:z.txt', { exact: false })).toBeInTheDocument();
  });

  it('drops a reply for an earlier selection', async () => {
    const one = detail('e1');
    const two = detail('e2');
    fake.defer('commit_detail').reply('commit_file_diff', (a) => fileDiff(String(a.path), 'x'));
    set({ selOid: one.oid });
    render(<CommitInspector />);
    const first = await fake.next('commit_detail');
    act(() => set({ selOid: two.oid }));
    const second = await fake.next('commit_detail');
    await act(async () => {
      second.resolve(two);
      await settle();
      first.resolve(one);
      await settle(20);
    });
    expect(screen.getByRole('heading').textContent).toBe('Subject of e2');
  });

  it('shows the error when no commit is shown', async () => {
    fake.fail('commit_detail', { code: 'git', message: "Couldn't read commit abc." });
    set({ selOid: 'abc' });
    render(<CommitInspector />);
    await act(() => settle(20));
    expect(screen.getByText("Couldn't read commit abc.")).toBeInTheDocument();
  });

  it('offers History but not Blame for a deleted file, and opens the sheet for both', async () => {
    const d = detail('f1', { files: [{ path: 'gone.ts', oldPath: null, kind: 'deleted', additions: 0, deletions: 3 }, ...detail('f1').files] });
    fake.reply('commit_detail', d).reply('commit_file_diff', (a) => fileDiff(String(a.path), 'x', a.path === 'gone.ts' ? 'deleted' : 'modified'));
    set({ selOid: d.oid });
    render(<CommitInspector />);
    await act(() => settle(20));
    expect(screen.queryByRole('button', { name: 'Blame' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    expect(getState().fileSheet).toEqual({ path: 'gone.ts', mode: 'history', rev: null });
    fireEvent.click(screen.getByTitle('src/a.ts'));
    await act(() => settle(20));
    fireEvent.click(screen.getByRole('button', { name: 'Blame' }));
    expect(getState()).toMatchObject({ sheet: 'file', fileSheet: { path: 'src/a.ts', mode: 'blame', rev: d.oid } });
  });
});

describe('signature badge', () => {
  const sig = (status: CommitSignature['status'], signer: string | null = 'Ada', key: string | null = 'K1'): CommitSignature => ({ status, signer, key });
  it.each([
    { s: sig('good'), cls: 'ok', label: 'Signed by Ada', tip: 'Good signature from Ada (K1).' },
    { s: sig('untrusted', null, null), cls: '', label: 'Signed by an unknown key, key not trusted', tip: "The signature is valid, but you haven't marked this key as trusted." },
    { s: sig('unknown', null, null), cls: '', label: 'Signed, not checked', tip: "Signed, but this computer can't check it. Add the signer's public key to check it." },
    { s: sig('bad'), cls: 'bad', label: 'Bad signature', tip: "The signature doesn't match this commit (K1). The commit may have been changed after signing." },
    { s: sig('expired'), cls: 'bad', label: 'Signature expired', tip: 'Signed by Ada with a signature that has expired (K1).' },
    { s: sig('expiredKey'), cls: 'bad', label: 'Signing key expired', tip: 'Signed by Ada with a key that has expired (K1).' },
    { s: sig('revoked', null), cls: 'bad', label: 'Signing key revoked', tip: 'Signed by an unknown key with a key that was revoked (K1).' },
  ])('$s.status', ({ s, cls, label, tip }) => {
    expect(signatureText(s)).toEqual({ cls, label, tooltip: tip });
  });
});

const entry = (i: number, path: string, kind: FileHistoryEntry['kind'] = 'modified'): FileHistoryEntry => ({
  oid: `${i}`.repeat(40),
  short: `${i}`.repeat(7),
  summary: `Change ${i}`,
  authorName: 'Ada',
  authorEmail: 'ada@example.com',
  time: NOW - 60,
  path,
  kind,
  additions: 1,
  deletions: 0,
});

describe('file sheet', () => {
  const commit = (i: number, time: number): BlameCommit => ({
    oid: `${i}`.repeat(40),
    short: `${i}`.repeat(7),
    authorName: `Author ${i}`,
    authorEmail: `a${i}@example.com`,
    time,
    summary: `Summary ${i}`,
  });

  it.each([
    { times: [5, 5, 5], want: [14, 14, 14] },
    { times: [100, 200, 150], want: [3, 22, 13] },
    { times: [], want: [] },
  ])('tints $times', ({ times, want }) => {
    expect(blameTints(times.map((t, i) => commit(i, t)))).toEqual(want);
  });

  async function openBlame(lines: { commit: number; text: string }[], commits: BlameCommit[], path = 'notes.txt', rev: string | null = null) {
    fake.reply('blame', { path, rev, commits, lines: lines.map((l, i) => ({ line: i + 1, ...l })) });
    openFileSheet(path, 'blame', rev);
    render(<FileSheet />);
    await act(() => settle(20));
  }

  it('marks runs: a one-line run has the button only, a longer one the summary on its second line', async () => {
    await openBlame(
      [
        { commit: 0, text: 'one' },
        { commit: 1, text: '<i>two</i>' },
        { commit: 1, text: 'three' },
        { commit: 1, text: 'four' },
      ],
      [commit(1, 10), commit(2, 10)],
    );
    const rows = [...document.querySelectorAll('.bl')];
    expect(rows.map((r) => r.className)).toEqual(['bl start end', 'bl start', 'bl', 'bl end']);
    expect(rows.map((r) => (r.querySelector('button') ? 'button' : r.querySelector('.bl-sum')?.textContent ?? ''))).toEqual([
      'button',
      'button',
      'Summary 2',
      '',
    ]);
    expect(rows[1].querySelector('.code')!.textContent).toBe('<i>two</i>');
    expect(rows[1].querySelector('i')).toBeNull();
    expect(rows[0].querySelector('button')!.getAttribute('title')).toMatch(/^Summary 1\nAuthor 1 <a1@example.com>, .+\nClick to show it in History\.$/);
    expect((rows[0].querySelector('.bl-who') as HTMLElement).style.background).toContain('14%');
  });

  it('shows the first 5000 of 6000 lines with the note, drawing only those near the view', async () => {
    // Runs of three lines, so that every third row starts a run and has its border.
    await openBlame(
      Array.from({ length: 6000 }, (_, i) => ({ commit: Math.floor(i / 3) % 2, text: `l${i}` })),
      [commit(1, 10), commit(2, 20)],
    );
    const rows = [...document.querySelectorAll('.bl')];
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(1000);
    expect(rows[0].querySelector('.code')!.textContent).toBe('l0');
    expect(rows.map((r) => r.className).slice(0, 4)).toEqual(['bl start', 'bl', 'bl end', 'bl start']);
    expect(rows[1].querySelector('.bl-sum')!.textContent).toBe('Summary 1');
    // The rows not drawn keep their height: 20 pixels a line and one a run's border.
    const blame = document.querySelector('.blame')!;
    const pad = blame.lastElementChild!.previousElementSibling as HTMLElement;
    const drawn = rows.length * 20 + Math.ceil(rows.length / 3);
    expect(Number.parseInt(pad.style.height, 10) + drawn).toBe(5000 * 20 + Math.ceil(5000 / 3));
    expect(screen.getByText('This file is long, so only its first 5000 lines are shown.')).toBeInTheDocument();
  });

  it('shows a blame failure in place of the lines', async () => {
    fake.fail('blame', { code: 'git', message: 'no such path' });
    openFileSheet('x', 'blame', null);
    render(<FileSheet />);
    await act(() => settle(20));
    expect(screen.getByText('no such path')).toBeInTheDocument();
  });


  it('lists a moved file’s history with the older path, and blames that path at that commit', async () => {
    fake
      .reply('file_history', [entry(1, 'new/name.ts', 'renamed'), entry(2, 'old/name.ts'), entry(3, 'old/name.ts', 'deleted')])
      .reply('blame', { path: 'old/name.ts', rev: '2'.repeat(40), commits: [], lines: [] })
      .reply('commit_file_diff', (a) => fileDiff(String(a.path), `diff of ${String(a.oid).slice(0, 1)}`));
    openFileSheet('new/name.ts', 'history', null);
    render(<FileSheet />);
    await act(() => settle(20));
    expect(fake.callsOf('file_history')).toEqual([{ repo: '/r', path: 'new/name.ts', limit: 500 }]);
    const list = screen.getByRole('listbox', { name: 'Commits that changed this file' });
    expect(within(list).getAllByText('old/name.ts')).toHaveLength(2);
    expect(document.querySelector('.fh-right .diff')!.textContent).toContain('diff of 1');
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    await act(() => settle(20));
    expect(fake.callsOf('commit_file_diff').at(-1)).toEqual({ repo: '/r', oid: '2'.repeat(40), path: 'old/name.ts', whole: false });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    await act(() => settle(20));
    expect(document.getElementById('fh-2')!.getAttribute('aria-selected')).toBe('true');
    expect(screen.queryByRole('button', { name: 'Blame this version' })).toBeNull();
    fireEvent.keyDown(list, { key: 'ArrowUp' });
    await act(() => settle(20));
    fireEvent.click(screen.getByRole('button', { name: 'Blame this version' }));
    expect(getState().fileSheet).toEqual({ path: 'old/name.ts', mode: 'blame', rev: '2'.repeat(40) });
    await act(() => settle(20));
    expect(fake.callsOf('blame').at(-1)).toEqual({ repo: '/r', path: 'old/name.ts', rev: '2'.repeat(40) });
    expect(screen.getByText(`at ${'2'.repeat(7)}`)).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Blame of old/name.ts' })).toBeInTheDocument();
  });

  it('History from blame at a revision drops the revision, so Blame then blames the working tree', async () => {
    fake.reply('file_history', []).reply('blame', { path: 'a', rev: null, commits: [], lines: [] });
    openFileSheet('a', 'blame', 'f'.repeat(40));
    render(<FileSheet />);
    await act(() => settle(20));
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    await act(() => settle(20));
    expect(screen.getByText('No commit has changed a yet.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Blame' }));
    await act(() => settle(20));
    expect(fake.callsOf('blame').map((a) => a.rev)).toEqual(['f'.repeat(40), null]);
  });

  it('drops a history diff that arrives after the selection moved, and keeps Loading… for a failed one', async () => {
    fake.reply('file_history', [entry(1, 'a'), entry(2, 'a')]).defer('commit_file_diff');
    openFileSheet('a', 'history', null);
    render(<FileSheet />);
    await act(() => settle(20));
    const first = await fake.next('commit_file_diff');
    fireEvent.keyDown(screen.getByRole('listbox'), { key: 'ArrowDown' });
    const second = await fake.next('commit_file_diff');
    await act(async () => {
      first.resolve(fileDiff('a', 'stale'));
      await settle();
      second.reject({ code: 'git', message: 'no' });
      await settle();
    });
    expect(screen.queryByText('stale', { exact: false })).toBeNull();
    expect(screen.getByText('Loading…')).toBeInTheDocument();
  });

  it('Show in History closes the sheet and selects the commit', async () => {
    fake.reply('file_history', [entry(1, 'a')]).reply('commit_file_diff', fileDiff('a', 'x')).reply('log_row_of', 12);
    openFileSheet('a', 'history', null);
    render(<FileSheet />);
    await act(() => settle(20));
    fireEvent.click(screen.getByRole('button', { name: 'Show in History' }));
    await act(() => settle(20));
    expect(getState()).toMatchObject({ sheet: null, tab: 'history', selIndex: 12 });
    expect(fake.callsOf('log_row_of')).toEqual([{ repo: '/r', rev: '1'.repeat(40) }]);
  });
});

describe('names that are not UTF-8', () => {
  // Two names whose bad bytes differ read the same as text.
  const TEXT = 'bad\uFFFD.txt';
  const ONE = 'YmFk/y50eHQ=';
  const TWO = 'YmFk/i50eHQ=';

  it('the inspector, the file sheet and their diffs and blame send the bytes back', async () => {
    const d = detail('r1', {
      files: [
        { path: TEXT, pathRaw: ONE, oldPath: null, kind: 'modified', additions: 1, deletions: 0 },
        { path: TEXT, pathRaw: TWO, oldPath: 'old\uFFFD.txt', oldPathRaw: 'b2xk/y50eHQ=', kind: 'renamed', additions: 1, deletions: 0 },
      ],
    });
    fake
      .reply('commit_detail', d)
      .reply('commit_file_diff', (a) => ({ ...fileDiff(String(a.path), `diff of ${String(a.pathRaw)}`), pathRaw: a.pathRaw }))
      .reply('file_history', [
        { ...entry(1, TEXT), pathRaw: TWO, kind: 'renamed' },
        { ...entry(2, 'old\uFFFD.txt'), pathRaw: 'b2xk/y50eHQ=' },
      ])
      .reply('blame', (a) => ({ path: a.path, pathRaw: a.pathRaw, rev: a.rev, commits: [], lines: [] }));
    set({ selOid: d.oid });
    const view = render(<CommitInspector />);
    await act(() => settle(20));
    expect(fake.callsOf('commit_file_diff')).toEqual([{ repo: '/r', oid: d.oid, path: TEXT, pathRaw: ONE, whole: false }]);
    expect(screen.getByText(`diff of ${ONE}`)).toBeInTheDocument();

    // The second row reads the same but is another file.
    fireEvent.click(screen.getByTitle(`old\uFFFD.txt → ${TEXT}`));
    await act(() => settle(20));
    expect(fake.callsOf('commit_file_diff').at(-1)).toEqual({ repo: '/r', oid: d.oid, path: TEXT, pathRaw: TWO, whole: false });
    expect(screen.getByText(`diff of ${TWO}`)).toBeInTheDocument();
    expect(screen.getByTitle(`old\uFFFD.txt → ${TEXT}`).getAttribute('aria-current')).toBe('true');

    fireEvent.click(screen.getByRole('button', { name: 'Blame' }));
    expect(getState().fileSheet).toEqual({ path: TEXT, pathRaw: TWO, mode: 'blame', rev: d.oid });
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    expect(getState().fileSheet).toEqual({ path: TEXT, pathRaw: TWO, mode: 'history', rev: null });
    view.unmount();

    render(<FileSheet />);
    await act(() => settle(20));
    expect(fake.callsOf('file_history')).toEqual([{ repo: '/r', path: TEXT, pathRaw: TWO, limit: 500 }]);
    expect(fake.callsOf('commit_file_diff').at(-1)).toEqual({ repo: '/r', oid: '1'.repeat(40), path: TEXT, pathRaw: TWO, whole: false });
    const list = screen.getByRole('listbox', { name: 'Commits that changed this file' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    await act(() => settle(20));
    expect(fake.callsOf('commit_file_diff').at(-1)).toEqual({
      repo: '/r',
      oid: '2'.repeat(40),
      path: 'old\uFFFD.txt',
      pathRaw: 'b2xk/y50eHQ=',
      whole: false,
    });
    fireEvent.click(screen.getByRole('button', { name: 'Blame this version' }));
    await act(() => settle(20));
    expect(fake.callsOf('blame').at(-1)).toEqual({ repo: '/r', path: 'old\uFFFD.txt', pathRaw: 'b2xk/y50eHQ=', rev: '2'.repeat(40) });
    // Blame and History of the sheet keep the bytes too.
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    await act(() => settle(20));
    expect(fake.callsOf('file_history').at(-1)).toEqual({ repo: '/r', path: 'old\uFFFD.txt', pathRaw: 'b2xk/y50eHQ=', limit: 500 });
  });
});

// The file sheet: blame of a file, or the commits that changed it with their diffs.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { api, errorMessage } from '../api';
import { getState, set, useApp } from '../store';
import { closeAll, openFileSheet } from '../page/overlays';
import { relativeTime } from '../format';
import { useMinuteClock } from '../diff/useMinuteClock';
import { Badge, LineStat } from '../diff/badges';
import { DiffBody } from '../diff/DiffBody';
import { CodeText } from '../diff/CodeText';
import { isCodePath } from '../diff/highlight';
import { SheetFrame } from '../ui/SheetFrame';
import { Icon } from '../ui/Icon';
import { rowsInBand, useVisibleBand } from '../ui/windowing';
import { jumpToRevision } from './selection';
import { localDateTime, type Blame, type BlameCommit, type FileHistoryEntry } from './records';
import { nameKey, pathName, type FileDiff, type PathName } from '../types';
import './history.css';
import { Visible } from '../ui/Visible';

export const BLAME_LINES = 5000;
export const HISTORY_LIMIT = 500;
/** Blames with more lines than this draw only the rows near the view. */
const BLAME_WINDOW_LINES = 300;
/** A blame row's height in pixels (the style sheet's `.bl` height). */
const BLAME_ROW_H = 20;

function isTextField(target: EventTarget): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || target.matches('input, textarea, select'));
}

/** Closes the sheet and shows a commit in History. */
export function showInHistory(oid: string): void {
  set({ sheet: null });
  void jumpToRevision(oid, oid.slice(0, 7));
}

/** Percent of accent tint per commit: 3 for the oldest to 22 for the newest, 14 when all share one time. */
export function blameTints(commits: readonly BlameCommit[]): number[] {
  if (commits.length === 0) return [];
  const times = commits.map((c) => c.time);
  const min = Math.min(...times);
  const max = Math.max(...times);
  if (min === max) return commits.map(() => 14);
  return commits.map((c) => Math.round(3 + ((c.time - min) / (max - min)) * 19));
}

type Load<T> = { state: 'loading' } | { state: 'failed'; message: string } | { state: 'done'; value: T };

export function BlameView({ name, rev }: { name: PathName; rev: string | null }) {
  const { path, pathRaw } = name;
  const repo = useApp((s) => s.repo?.path ?? null);
  const now = useMinuteClock();
  const [blame, setBlame] = useState<Load<Blame>>({ state: 'loading' });

  useEffect(() => {
    if (!repo) return;
    let current = true;
    setBlame({ state: 'loading' });
    api.blame(repo, pathName({ path, pathRaw }), rev).then(
      (b) => current && setBlame({ state: 'done', value: b }),
      (e) => current && setBlame({ state: 'failed', message: errorMessage(e) }),
    );
    return () => {
      current = false;
    };
  }, [repo, path, pathRaw, rev]);

  const root = useRef<HTMLDivElement>(null);
  const value = blame.state === 'done' ? blame.value : null;
  const shown = useMemo(() => (value ? value.lines.slice(0, BLAME_LINES) : []), [value]);
  const tints = useMemo(() => (value ? blameTints(value.commits) : []), [value]);
  const windowed = shown.length > BLAME_WINDOW_LINES;
  // Each row's top and, last, the end: a row is one line tall, and one that
  // starts a commit's run has a border above it.
  const tops = useMemo(() => {
    if (!windowed) return [];
    const out = new Array<number>(shown.length + 1);
    out[0] = 0;
    for (let i = 0; i < shown.length; i++) {
      const start = i === 0 || shown[i - 1].commit !== shown[i].commit;
      out[i + 1] = out[i] + BLAME_ROW_H + (start ? 1 : 0);
    }
    return out;
  }, [shown, windowed]);
  const band = useVisibleBand(root, windowed);

  if (blame.state === 'loading') return <div className="fs-note">Reading who changed each line…</div>;
  if (blame.state === 'failed') return <div className="fs-note">{blame.message}</div>;
  const { commits, lines } = blame.value;
  const colour = isCodePath(path);
  // A long blame draws only the rows near the view; the rest is empty space of their height.
  const [first, end] = windowed ? rowsInBand(tops, shown.length, band.top, band.bottom, 40) : [0, shown.length];
  const runLineOf = (i: number) => {
    let n = 0;
    while (i - n > 0 && shown[i - n - 1].commit === shown[i].commit && n < 2) n++;
    return n;
  };
  const rows = [];
  for (let i = first; i < end; i++) {
    const l = shown[i];
    const start = i === 0 || shown[i - 1].commit !== l.commit;
    const last = i === shown.length - 1 || shown[i + 1].commit !== l.commit;
    const runLine = runLineOf(i);
    const c = commits[l.commit] as BlameCommit | undefined;
    const tint = tints[l.commit] ?? 6;
    const cls = ['bl', start ? 'start' : '', last ? 'end' : ''].filter(Boolean).join(' ');
    rows.push(
      <div key={i} className={cls}>
        <span className="bl-who" style={{ background: `color-mix(in srgb, var(--accent) ${tint}%, transparent)` }}>
          {c && runLine === 0 ? (
            <button
              type="button"
              title={`${c.summary}\n${c.authorName} <${c.authorEmail}>, ${localDateTime(c.time)}\nClick to show it in History.`}
              onClick={() => showInHistory(c.oid)}
            >
              <span className="mono">{c.short}</span>{' '}
              <span>
                <Visible text={c.authorName} />
              </span>{' '}
              <span className="bl-sum">{relativeTime(c.time, now)}</span>
            </button>
          ) : c && runLine === 1 ? (
            <span className="bl-sum">{c.summary}</span>
          ) : null}
        </span>
        <span className="ln">{l.line}</span>
        <span className="code">
          <CodeText text={l.text} colour={colour} />
        </span>
      </div>,
    );
  }
  const padTop = windowed ? tops[first] : 0;
  const padBottom = windowed ? tops[shown.length] - tops[end] : 0;
  return (
    <div className="blame" ref={root}>
      {padTop ? <div style={{ height: padTop }} aria-hidden="true" /> : null}
      {rows}
      {padBottom ? <div style={{ height: padBottom }} aria-hidden="true" /> : null}
      {lines.length > BLAME_LINES ? (
        <div className="fs-note">This file is long, so only its first 5000 lines are shown.</div>
      ) : null}
    </div>
  );
}

export function FileHistoryView({ name }: { name: PathName }) {
  const { path, pathRaw } = name;
  const repo = useApp((s) => s.repo?.path ?? null);
  const now = useMinuteClock();
  const [entries, setEntries] = useState<Load<FileHistoryEntry[]>>({ state: 'loading' });
  const [sel, setSel] = useState(0);
  const [diff, setDiff] = useState<FileDiff | null>(null);
  const diffBox = useRef<HTMLDivElement>(null);
  const listBox = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!repo) return;
    let current = true;
    setEntries({ state: 'loading' });
    setSel(0);
    api.fileHistory(repo, pathName({ path, pathRaw }), HISTORY_LIMIT).then(
      (list) => current && setEntries({ state: 'done', value: list }),
      (e) => current && setEntries({ state: 'failed', message: errorMessage(e) }),
    );
    return () => {
      current = false;
    };
  }, [repo, path, pathRaw]);

  const list = entries.state === 'done' ? entries.value : [];
  const entry = list[sel] as FileHistoryEntry | undefined;

  useEffect(() => {
    setDiff(null);
    if (!repo || !entry) return;
    let current = true;
    api.commitFileDiff(repo, entry.oid, pathName(entry)).then(
      (d) => {
        if (!current) return;
        setDiff(d);
        if (diffBox.current) diffBox.current.scrollTop = 0;
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [repo, entry]);

  if (entries.state === 'loading') return <div className="fs-note">Reading the file's history…</div>;
  if (entries.state === 'failed') return <div className="fs-note">{entries.message}</div>;
  if (list.length === 0) return <div className="fs-note">{`No commit has changed ${path} yet.`}</div>;

  const move = (to: number) => {
    const i = Math.max(0, Math.min(list.length - 1, to));
    setSel(i);
    const el = document.getElementById(`fh-${i}`);
    if (el && typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest' });
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    move(sel + (e.key === 'ArrowDown' ? 1 : -1));
  };

  return (
    <div className="fh">
      <div
        ref={listBox}
        className="fh-list"
        role="listbox"
        tabIndex={0}
        aria-label="Commits that changed this file"
        aria-activedescendant={`fh-${sel}`}
        onKeyDown={onKeyDown}
      >
        {list.map((h, i) => (
          <div
            key={`${h.oid}:${i}`}
            id={`fh-${i}`}
            className="fh-item"
            role="option"
            aria-selected={i === sel}
            onClick={() => setSel(i)}
          >
            <div className="fh-sum">{h.summary}</div>
            <div className="fh-meta">
              <span className="mono">{h.short}</span>
              <span>
                <Visible text={h.authorName} />
              </span>
              <span>{relativeTime(h.time, now)}</span>
              <Badge kind={h.kind} />
              <LineStat additions={h.additions} deletions={h.deletions} />
            </div>
            {nameKey(h) !== nameKey(name) ? <div className="fh-path">
                <Visible text={h.path} />
              </div> : null}
          </div>
        ))}
      </div>
      <div className="fh-right" ref={diffBox}>
        {entry ? (
          <div className="diff-bar">
            <span className="mono">{`${entry.short} ${entry.summary}`}</span>
            {entry.kind !== 'deleted' ? (
              <button type="button" className="link-btn" onClick={() => openFileSheet(entry, 'blame', entry.oid)}>
                Blame this version
              </button>
            ) : null}
            <button type="button" className="link-btn" onClick={() => showInHistory(entry.oid)}>
              Show in History
            </button>
          </div>
        ) : null}
        {diff ? <DiffBody diff={diff} /> : <div className="fs-note">Loading…</div>}
      </div>
    </div>
  );
}

export function FileSheet() {
  const sheet = useApp((s) => s.sheet);
  const fs = useApp((s) => s.fileSheet);
  const body = useRef<HTMLDivElement>(null);
  if (sheet !== 'file' || !fs) return null;
  const label = fs.mode === 'blame' ? `Blame of ${fs.path}` : `History of ${fs.path}`;
  // Home and End move the blame to its start and end, wherever the focus is in the sheet.
  const onKeys = (e: KeyboardEvent<HTMLDivElement>) => {
    if (fs.mode !== 'blame' || (e.key !== 'Home' && e.key !== 'End')) return;
    if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || isTextField(e.target)) return;
    const el = body.current;
    if (!el) return;
    e.preventDefault();
    el.scrollTop = e.key === 'Home' ? 0 : el.scrollHeight;
  };
  return (
    <SheetFrame
      key={`${fs.mode}\u0000${nameKey(fs)}\u0000${fs.rev ?? ''}`}
      label={label}
      className="sheet file-sheet"
      onClose={closeAll}
      onKeys={onKeys}
    >
      <div className="fs-head">
        <span className="mono" title={fs.path}>
          <Visible text={fs.path} />
        </span>
        {fs.mode === 'blame' && fs.rev ? <span className="fs-rev">{`at ${fs.rev.slice(0, 7)}`}</span> : null}
        <div className="seg-ctl" role="group" aria-label="View">
          <button
            type="button"
            aria-pressed={fs.mode === 'blame'}
            onClick={() => openFileSheet(fs, 'blame', getState().fileSheet?.rev ?? null)}
          >
            Blame
          </button>
          <button type="button" aria-pressed={fs.mode === 'history'} onClick={() => openFileSheet(fs, 'history', null)}>
            History
          </button>
        </div>
        <button type="button" className="icon-btn" aria-label="Close" onClick={closeAll}>
          <Icon name="close" />
        </button>
      </div>
      <div className="fs-body" ref={body}>
        {fs.mode === 'blame' ? <BlameView name={fs} rev={fs.rev} /> : <FileHistoryView name={fs} />}
      </div>
    </SheetFrame>
  );
}

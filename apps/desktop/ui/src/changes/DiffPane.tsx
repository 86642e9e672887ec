// The selected file's diff: its head with Blame, History and Stage or
// Unstage, and the diff read for it, kept in place across refreshes.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api, errorMessage } from '../api';
import { latest, type Latest } from '../latest';
import { openFileSheet } from '../page/overlays';
import { getState, useApp } from '../store';
import { Badge, PathText, changeBadge } from '../diff/badges';
import { DiffBody } from '../diff/DiffBody';
import type { Change, FileDiff } from '../types';
import { fileSheetTargets, hunkButtons } from './model';
import { stageHunkAt, toggleStaged, unstageHunkAt } from './actions';

interface Loaded {
  key: string;
  diff: FileDiff;
}

/** Above a file's diff: its kind, line counts, Blame and History, and Stage or Unstage. */
function DiffHead({
  change,
  partly,
  diff,
  targets,
}: {
  change: Change;
  partly: boolean;
  diff: FileDiff | null;
  targets: ReturnType<typeof fileSheetTargets>;
}) {
  return (
    <div className="pane-head">
      <Badge kind={change.kind} />
      <PathText path={change.path} />
      <span className="dim">
        {changeBadge(change.kind).label}
        {partly ? ', partly staged' : ''}
      </span>
      {diff ? (
        <span className="stat mono">
          {diff.additions ? <span className="add">+{diff.additions}</span> : null}
          {diff.deletions ? <span className="del">−{diff.deletions}</span> : null}
        </span>
      ) : null}
      <span className="grow" />
      {targets ? (
        <>
          {targets.blame ? (
            <button
              type="button"
              className="btn sm"
              title="Who last changed each line"
              onClick={() => openFileSheet(targets.blame!, 'blame', targets.blame!.rev)}
            >
              Blame
            </button>
          ) : null}
          <button
            type="button"
            className="btn sm"
            title="Every commit that changed this file"
            onClick={() => openFileSheet(targets.history, 'history', targets.history.rev)}
          >
            History
          </button>
        </>
      ) : null}
      <button type="button" className="btn sm" onClick={() => void toggleStaged(change)}>
        {change.side === 'unstaged' ? 'Stage file' : 'Unstage file'}
      </button>
    </div>
  );
}

export function DiffPane({
  repo,
  change,
  partly,
  version,
  active,
}: {
  repo: string | null;
  change: Change;
  partly: boolean;
  version: number;
  active: boolean;
}) {
  const key = `${change.side}\n${change.path}`;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  // The file whose whole diff was asked for: another file, or this one chosen
  // again, shows its start again (and the long diff's memory goes).
  const [wholeKey, setWholeKey] = useState<string | null>(null);
  const whole = wholeKey === key;
  const [error, setError] = useState<{ key: string; text: string } | null>(null);
  const reads = useRef<Latest | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const headOid = useApp((s) => s.repo?.head.oid ?? null);

  useEffect(() => {
    if (!repo) return;
    reads.current ??= latest();
    const mine = reads.current.take();
    api.fileDiff(repo, { path: change.path, pathRaw: change.pathRaw }, change.side, whole).then(
      (diff) => {
        if (!mine.current() || getState().repo?.path !== repo) return;
        setLoaded({ key, diff });
        setError(null);
      },
      (e) => {
        if (!mine.current() || getState().repo?.path !== repo) return;
        setError({ key, text: errorMessage(e) });
      },
    );
    // A reply for an earlier selection is dropped: its ticket is no longer current.
  }, [repo, change.path, change.pathRaw, change.side, version, key, whole]);

  // A new file or side starts at the top; a refresh keeps the place.
  // (A new pane is at the top already; setting the scroll would lay the page out before its first frame.)
  const shownKey = useRef(key);
  // Where the diff was scrolled to: a hidden view loses its scroll, so it is put back when shown.
  const top = useRef(0);
  useLayoutEffect(() => {
    if (shownKey.current === key) return;
    shownKey.current = key;
    setWholeKey(null);
    top.current = 0;
    if (body.current) body.current.scrollTop = 0;
  }, [key]);
  useLayoutEffect(() => {
    if (active && body.current && top.current > 0 && body.current.scrollTop !== top.current) body.current.scrollTop = top.current;
  }, [active]);

  const diff = loaded && loaded.key === key ? loaded.diff : null;
  const targets = fileSheetTargets(change, headOid);
  const hunkLabel = diff ? hunkButtons(change, diff, partly) : null;
  const hunkAction = hunkLabel
    ? {
        label: hunkLabel,
        run: (i: number) => {
          const header = diff!.hunks[i]?.header ?? '';
          void (change.side === 'unstaged'
            ? stageHunkAt(change, i, header)
            : unstageHunkAt(change, i, header));
        },
      }
    : null;

  return (
    <>
      <DiffHead change={change} partly={partly} diff={diff} targets={targets} />
      <div
        className="pane-body"
        ref={body}
        onScroll={(e) => {
          if (active) top.current = e.currentTarget.scrollTop;
        }}
      >
        {error && error.key === key && !diff ? (
          <div className="pane-note">{error.text}</div>
        ) : diff ? (
          <DiffBody diff={diff} hunkAction={hunkAction} whole={whole} onWhole={() => setWholeKey(key)} />
        ) : null}
      </div>
    </>
  );
}

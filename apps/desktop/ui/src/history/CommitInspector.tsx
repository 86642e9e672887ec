// The right-hand pane of History: the selected commit, its files and one file's diff.
import { useEffect, useRef, useState } from 'react';
import { api, errorMessage } from '../api';
import { set, useApp } from '../store';
import { openFileSheet } from '../page/overlays';
import { relativeTime } from '../format';
import { useMinuteClock } from '../diff/useMinuteClock';
import { Badge, LineStat, PathText } from '../diff/badges';
import { Visible } from '../ui/Visible';
import { DiffBody } from '../diff/DiffBody';
import { Icon } from '../ui/Icon';
import { rowsInView, useViewHeight } from '../ui/windowing';
import { jumpToRevision } from './selection';
import { localDateTime, type CommitDetail, type CommitSignature } from './records';
import { nameKey, pathName, type FileDiff } from '../types';
import './history.css';
import { systemWords } from '../platform';

/** Class, label and tooltip of a signature's badge. */
export function signatureText(sig: CommitSignature): { cls: '' | 'ok' | 'bad'; label: string; tooltip: string } {
  const signer = sig.signer ?? 'an unknown key';
  const key = sig.key ? ` (${sig.key})` : '';
  switch (sig.status) {
    case 'good':
      return { cls: 'ok', label: `Signed by ${signer}`, tooltip: `Good signature from ${signer}${key}.` };
    case 'untrusted':
      return {
        cls: '',
        label: `Signed by ${signer}, key not trusted`,
        tooltip: `The signature is valid, but you haven't marked this key as trusted${key}.`,
      };
    case 'bad':
      return {
        cls: 'bad',
        label: 'Bad signature',
        tooltip: `The signature doesn't match this commit${key}. The commit may have been changed after signing.`,
      };
    case 'expired':
      return { cls: 'bad', label: 'Signature expired', tooltip: `Signed by ${signer} with a signature that has expired${key}.` };
    case 'expiredKey':
      return { cls: 'bad', label: 'Signing key expired', tooltip: `Signed by ${signer} with a key that has expired${key}.` };
    case 'revoked':
      return { cls: 'bad', label: 'Signing key revoked', tooltip: `Signed by ${signer} with a key that was revoked${key}.` };
    default:
      return {
        cls: '',
        label: 'Signed, not checked',
        tooltip: `Signed${key}, but ${systemWords().thisComputer} can't check it. Add the signer's public key to check it.`,
      };
  }
}

export function SignatureBadge({ signature }: { signature: CommitSignature }) {
  const t = signatureText(signature);
  return (
    <span className={t.cls ? `signed ${t.cls}` : 'signed'} title={t.tooltip}>
      <Icon name="key" />
      {t.label}
    </span>
  );
}

/** The heading and body of a commit message. */
export function splitMessage(message: string): { heading: string; body: string } {
  const lines = message.trim().split(/\r?\n/);
  return { heading: lines[0] ?? '', body: lines.slice(1).join('\n').trim() };
}

/** Who wrote and committed the commit and when, its oid and signature, and its parents. */
function CommitFacts({ detail, now }: { detail: CommitDetail; now: number }) {
  const committed =
    detail.committerName !== detail.authorName || Math.abs(detail.committerTime - detail.authorTime) > 60;
  return (
    <dl className="insp-facts">
      <dt>Author</dt>
      <dd title={`${detail.authorName} <${detail.authorEmail}>, ${localDateTime(detail.authorTime)}`}>
        <span className="insp-by">
          <span className="insp-who">
            <Visible text={detail.authorName} />
          </span>
          {`, ${relativeTime(detail.authorTime, now)}`}
        </span>
      </dd>
      {committed ? (
        <>
          <dt>Committed</dt>
          <dd title={`${detail.committerName}, ${localDateTime(detail.committerTime)}`}>
            <span className="insp-by">
              <span className="insp-who">
                <Visible text={detail.committerName} />
              </span>
              {`, ${relativeTime(detail.committerTime, now)}`}
            </span>
          </dd>
        </>
      ) : null}
      <dt>Commit</dt>
      <dd>
        <span className="mono" title={detail.oid}>
          {detail.oid.slice(0, 7)}
        </span>
        {detail.signature ? <SignatureBadge signature={detail.signature} /> : <span className="unsigned">Not signed</span>}
      </dd>
      <dt>{detail.parents.length > 1 ? 'Parents' : 'Parent'}</dt>
      <dd>
        {detail.parents.length === 0
          ? 'none, this is the first commit'
          : detail.parents.map((p) => (
              <button
                key={p}
                type="button"
                className="link-btn mono"
                title={p}
                onClick={() => void jumpToRevision(p, p.slice(0, 7))}
              >
                {p.slice(0, 7)}
              </button>
            ))}
      </dd>
    </dl>
  );
}

/** The files the commit changed; the one picked shows its diff. */
/** Above this many files only the file rows in view are drawn, each FILE_H tall. */
export const FILE_WINDOW = 300;
export const FILE_H = 24;

/** The commit's files; a commit of thousands of files draws only the rows in view and 10 on each side. */
function FileRows({ files, path, onPick }: { files: CommitDetail['files']; path: string | null; onPick: (p: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(0);
  const virtual = files.length > FILE_WINDOW;
  const viewH = useViewHeight(box, virtual);
  const [from, to] = virtual ? rowsInView(scroll, viewH || 600, FILE_H, files.length, 10) : [0, files.length];
  const row = virtual ? { height: FILE_H } : undefined;
  return (
    <div ref={box} className="insp-files" onScroll={virtual ? (e) => setScroll(e.currentTarget.scrollTop) : undefined}>
      {from > 0 ? <div style={{ height: from * FILE_H }} aria-hidden="true" /> : null}
      {files.slice(from, to).map((f) => (
        <button
          key={nameKey(f)}
          type="button"
          className="insp-file"
          style={row}
          aria-current={nameKey(f) === path ? 'true' : undefined}
          title={f.oldPath && f.kind === 'renamed' ? `${f.oldPath} → ${f.path}` : f.path}
          onClick={() => onPick(nameKey(f))}
        >
          <Badge kind={f.kind} />
          <PathText path={f.path} tooltip={false} />
          <LineStat additions={f.additions} deletions={f.deletions} />
        </button>
      ))}
      {to < files.length ? <div style={{ height: (files.length - to) * FILE_H }} aria-hidden="true" /> : null}
    </div>
  );
}

function FileList({ detail, path, onPick }: { detail: CommitDetail; path: string | null; onPick: (path: string) => void }) {
  if (detail.files.length > 0) return <FileRows key={detail.oid} files={detail.files} path={path} onPick={onPick} />;
  return (
    <div className="insp-files">
      <div className="insp-note">
        {detail.parents.length > 1 ? 'A merge commit. It has no changes of its own.' : 'This commit changes no files.'}
      </div>
    </div>
  );
}

/** Above the diff: the path, Blame (as of the commit) and History of the file, and its line counts. */
function DiffBar({ diff: shown, file, rev }: { diff: FileDiff; file: CommitDetail['files'][number] | undefined; rev: string }) {
  const blame = shown.kind !== 'deleted' && file?.kind !== 'deleted';
  const links = [
    ...(blame ? [{ mode: 'blame' as const, label: 'Blame', title: 'Who last changed each line, as of this commit', rev }] : []),
    { mode: 'history' as const, label: 'History', title: 'Every commit that changed this file', rev: null },
  ];
  return (
    <div className="diff-bar">
      <span className="mono" title={shown.path}>
        <Visible text={shown.path} />
      </span>
      {links.map((l) => (
        <button key={l.mode} type="button" className="link-btn" title={l.title} onClick={() => openFileSheet(shown, l.mode, l.rev)}>
          {l.label}
        </button>
      ))}
      <LineStat additions={shown.additions} deletions={shown.deletions} />
    </div>
  );
}

export function CommitInspector() {
  const repo = useApp((s) => s.repo?.path ?? null);
  const selOid = useApp((s) => s.selOid);
  const now = useMinuteClock();
  const [detail, setDetail] = useState<CommitDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The shown file, by its name key.
  const [path, setPath] = useState<string | null>(null);
  const [diff, setDiff] = useState<FileDiff | null>(null);
  const pathRef = useRef<string | null>(null);
  pathRef.current = path;
  const diffBox = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!repo || !selOid) {
      setDetail(null);
      setError(null);
      return;
    }
    let current = true;
    api.commitDetail(repo, selOid).then(
      (reply) => {
        if (!current) return;
        const d = reply;
        setDetail(d);
        setError(null);
        set({ detailPaths: d.files.map((f) => f.path) });
        const keep = pathRef.current !== null && d.files.some((f) => nameKey(f) === pathRef.current);
        const first = d.files[0];
        setPath(keep ? pathRef.current : first ? nameKey(first) : null);
      },
      (e) => {
        if (current) setError(errorMessage(e));
      },
    );
    return () => {
      current = false;
    };
  }, [repo, selOid]);

  // The commit and file whose whole diff was asked for.
  const [wholeOf, setWholeOf] = useState<string | null>(null);
  const wholeKey = detail ? `${detail.oid}\n${path}` : null;
  const whole = wholeKey !== null && wholeOf === wholeKey;
  useEffect(() => {
    const file = detail?.files.find((f) => nameKey(f) === path);
    if (!repo || !detail || !file) {
      setDiff(null);
      return;
    }
    let current = true;
    api.commitFileDiff(repo, detail.oid, pathName(file), whole).then(
      (d) => {
        if (!current) return;
        setDiff(d);
        // The whole diff continues the start shown: the place stays.
        if (diffBox.current && !whole) diffBox.current.scrollTop = 0;
      },
      (e) => {
        if (current) setError(errorMessage(e));
      },
    );
    return () => {
      current = false;
    };
  }, [repo, detail, path, whole]);

  if (!detail) {
    return (
      <section className="inspector" aria-label="Commit details">
        <div className="insp-note">{error ?? (selOid ? 'Loading…' : 'Select a commit to see what it changed.')}</div>
      </section>
    );
  }

  const { heading, body } = splitMessage(detail.message);
  const shown = diff && nameKey(diff) === path ? diff : null;
  const shownFile = detail.files.find((f) => nameKey(f) === path);

  return (
    <section className="inspector" aria-label="Commit details">
      <div className="insp-top">
        <h2 className="insp-title">{heading}</h2>
        {body ? <div className="insp-body">{body}</div> : null}
        <CommitFacts detail={detail} now={now} />
      </div>
      <FileList detail={detail} path={path} onPick={setPath} />
      <div className="insp-diff" ref={diffBox}>
        {shown ? (
          <>
            <DiffBar diff={shown} file={shownFile} rev={detail.oid} />
            <DiffBody diff={shown} whole={whole} onWhole={() => setWholeOf(wholeKey)} />
          </>
        ) : null}
      </div>
    </section>
  );
}

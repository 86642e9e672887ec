// The pane for a conflicted file: pick a side per conflict, preview, resolve.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { api, errorMessage } from '../api';
import { latest, type Latest } from '../latest';
import { runAndRefresh } from '../page/runAndRefresh';
import { getState, useApp } from '../store';
import { showToast } from '../ui/toasts';
import { menuAnchor } from '../ui/menu';
import { Icon } from '../ui/Icon';
import { PathText } from '../diff/badges';
import { isCodePath } from '../diff/highlight';
import { Tokens } from '../diff/CodeText';
import type { MenuItem } from '../store';
import { nameKey, pathName, type OpState, type PathName } from '../types';
import {
  CHOICE_LABELS,
  carryChoices,
  chosenLines,
  foldRun,
  footText,
  headerCount,
  type ConflictFile,
  type ConflictSegment,
  type Resolution,
} from './conflict';
import './ops.css';

// A file is named by its text, or by a record that also carries its bytes.
const textOf = (name: string | PathName): string => (typeof name === 'string' ? name : name.path);

export function resolveChoices(name: string | PathName, choices: Resolution[]): Promise<boolean> {
  return runAndRefresh(`Couldn't resolve ${textOf(name)}.`, (repo) => api.resolveConflict(repo, name, choices));
}

export function resolveWhole(name: string | PathName, take: 'ours' | 'theirs' | 'delete'): Promise<boolean> {
  return runAndRefresh(`Couldn't resolve ${textOf(name)}.`, (repo) => api.resolveFile(repo, name, take));
}

export async function markPathResolved(name: string | PathName): Promise<boolean> {
  const path = textOf(name);
  const ok = await runAndRefresh(`Couldn't mark ${path} resolved.`, (repo) => api.markResolved(repo, name));
  if (ok) showToast('info', `Marked ${path} resolved and staged it.`);
  return ok;
}

/** A conflict's line, coloured whole; an empty line keeps its height. */
function LineText({ text, code }: { text: string; code: boolean }) {
  if (text === '') return <> </>;
  if (!code) return <>{text}</>;
  return <Tokens text={text} />;
}

export function ConflictLines({ lines, code, className }: { lines: string[]; code: boolean; className: string }) {
  return (
    <div className={`${className} mono`}>
      {lines.length === 0 ? (
        <div className="cl none">(no lines)</div>
      ) : (
        lines.map((l, i) => (
          <div key={i} className="cl">
            <LineText text={l} code={code} />
          </div>
        ))
      )}
    </div>
  );
}

export function CommonRun({ lines, code }: { lines: string[]; code: boolean }) {
  const [open, setOpen] = useState(false);
  const { head, hidden, tail } = foldRun(lines, open);
  return (
    <div className="common mono">
      {head.map((l, i) => (
        <div key={`h${i}`} className="cl">
          <LineText text={l} code={code} />
        </div>
      ))}
      {hidden > 0 ? (
        <button type="button" className="fold" onClick={() => setOpen(true)}>
          Show {hidden} unchanged lines
        </button>
      ) : null}
      {tail.map((l, i) => (
        <div key={`t${i}`} className="cl">
          <LineText text={l} code={code} />
        </div>
      ))}
    </div>
  );
}

interface Loaded {
  file: ConflictFile;
  choices: (Resolution | null)[];
}

/** One resolver per path: another file starts with nothing of the previous one. */
export function ConflictResolver({ path, pathRaw }: PathName) {
  return <Resolver key={nameKey({ path, pathRaw })} path={path} pathRaw={pathRaw} />;
}

/** The resolver's head: the path, what kind of conflict, and Choose or Result. */
function ResolverHead({
  path,
  kindText,
  modes,
  mode,
  onMode,
}: {
  path: string;
  kindText: string | null;
  modes: boolean;
  mode: 'choose' | 'result';
  onMode: (mode: 'choose' | 'result') => void;
}) {
  return (
    <div className="pane-head">
      <span className="st d mono" title="Conflicted">
        C
      </span>
      <PathText path={path} />
      {kindText ? <span className="dim">{kindText}</span> : null}
      {modes ? (
        <div className="seg" role="group" aria-label="Show">
          <button type="button" aria-pressed={mode === 'choose'} onClick={() => onMode('choose')}>
            Choose
          </button>
          <button type="button" aria-pressed={mode === 'result'} onClick={() => onMode('result')}>
            Result
          </button>
        </div>
      ) : null}
    </div>
  );
}

/** The names the backend gives the sides when no operation is in progress. */
const PLAIN_SIDES = { ours: 'Ours', theirs: 'Theirs' };
/** The sides of an applied stash. */
const STASH_SIDES = { ours: 'the working tree', theirs: 'the stash' };

/** A side's name at the start of a sentence: ours are capitalised, a branch or commit stays as it is. */
const sentence = (name: string) =>
  name === STASH_SIDES.ours || name === STASH_SIDES.theirs ? name.charAt(0).toUpperCase() + name.slice(1) : name;

/**
 * The names of a conflict's two sides: the operation's (the backend's labels,
 * else the state's). Conflicts with no operation in progress come of applying
 * a stash onto changed files (a stash that conflicts is kept), and their
 * sides are the working tree and the stash.
 */
export function sideNames(file: ConflictFile | null, op: OpState | null, stashed: boolean): { ours: string; theirs: string } {
  if (op === null && stashed && (file === null || (file.oursLabel === PLAIN_SIDES.ours && file.theirsLabel === PLAIN_SIDES.theirs)))
    return STASH_SIDES;
  return { ours: file?.oursLabel || op?.ours || 'ours', theirs: file?.theirsLabel || op?.theirs || 'theirs' };
}

/** A conflict of the whole file (deleted on one side, or binary): keep one version, or delete it. */
function WholeFile({
  file,
  name,
  ours: oursName,
  theirs: theirsName,
  busy,
  run,
}: {
  file: ConflictFile;
  name: PathName;
  ours: string;
  theirs: string;
  busy: boolean;
  run: (work: () => Promise<boolean>) => Promise<void>;
}) {
  const buttons: [string, 'ours' | 'theirs' | 'delete', boolean][] =
    file.kind === 'binary'
      ? [
          [`Keep ours, ${oursName}`, 'ours', false],
          [`Keep theirs, ${theirsName}`, 'theirs', false],
        ]
      : [
          ['Keep the changed file', file.kind === 'deletedByUs' ? 'theirs' : 'ours', false],
          ['Delete the file', 'delete', true],
        ];
  const text =
    file.kind === 'deletedByUs'
      ? `${sentence(oursName)} deleted this file, and ${theirsName} changed it. Pick which version to keep.`
      : file.kind === 'deletedByThem'
        ? `${sentence(theirsName)} deleted this file, and ${oursName} changed it. Pick which version to keep.`
        : "Both sides changed this binary file, so the lines can't be merged. Pick which version to keep.";
  return (
    <div className="whole">
      <p>{text}</p>
      <div className="row-btns">
        {buttons.map(([label, take, danger]) => (
          <button
            key={take}
            type="button"
            className={danger ? 'btn danger' : 'btn'}
            disabled={busy}
            onClick={() => void run(() => resolveWhole(name, take))}
          >
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}

function Resolver({ path, pathRaw }: PathName) {
  const name = pathName({ path, pathRaw });
  const repo = useApp((s) => s.repo?.path ?? null);
  const version = useApp((s) => s.statusVersion);
  const op = useApp((s) => s.op);
  const stashed = useApp((s) => s.stashes.length > 0);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<'choose' | 'result'>('choose');
  const [busy, setBusy] = useState(false);
  const reads = useRef<Latest | null>(null);

  useEffect(() => {
    if (!repo) return;
    reads.current ??= latest();
    const mine = reads.current.take();
    api.conflictFile(repo, pathName({ path, pathRaw })).then(
      (reply) => {
        if (!mine.current() || getState().repo?.path !== repo) return;
        const file = reply;
        setLoaded((prev) => ({ file, choices: carryChoices(prev?.file ?? null, prev?.choices ?? [], file) }));
        setError(null);
      },
      (e) => {
        if (!mine.current()) return;
        setError(errorMessage(e));
      },
    );
    // A reply for an earlier file or status read is dropped: its ticket is no longer current.
  }, [repo, path, pathRaw, version]);

  const { ours: oursName, theirs: theirsName } = sideNames(loaded?.file ?? null, op, stashed);
  const file = loaded && loaded.file.path === path ? loaded.file : null;

  const run = async (work: () => Promise<boolean>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const whole = file && (file.kind === 'deletedByUs' || file.kind === 'deletedByThem' || file.kind === 'binary');
  const head = (kindText: string | null) => (
    <ResolverHead path={path} kindText={kindText} modes={!!file && !whole} mode={mode} onMode={setMode} />
  );

  if (!file) {
    return (
      <div className="resolver">
        {head(null)}
        <div className="pane-note">{error !== null ? error : 'Loading…'}</div>
      </div>
    );
  }

  if (whole) {
    return (
      <div className="resolver">
        {head('Whole file')}
        <WholeFile file={file} name={name} ours={oursName} theirs={theirsName} busy={busy} run={run} />
      </div>
    );
  }

  const choices = loaded!.choices;
  const setChoice = (index: number, c: Resolution | null) =>
    setLoaded((prev) => (prev ? { ...prev, choices: prev.choices.map((x, i) => (i === index ? c : x)) } : prev));
  const code = isCodePath(path);
  const complete = choices.length > 0 && choices.every((c) => c !== null);

  return (
    <div className="resolver">
      {head(headerCount(file.conflicts, choices))}
      <section className="conflicts" aria-label={`Conflicts in ${path}`}>
        <div className="key-line">
          <span>
            Ours: <span className="mono">{oursName}</span>
          </span>
          <span>
            Theirs: <span className="mono">{theirsName}</span>
          </span>
        </div>
        {file.segments.map((seg, i) =>
          seg.kind === 'common' ? (
            <CommonRun key={i} lines={seg.lines} code={code} />
          ) : (
            <ConflictCard
              key={i}
              seg={seg}
              choice={choices[seg.index] ?? null}
              mode={mode}
              code={code}
              ours={oursName}
              theirs={theirsName}
              onChoose={(c) => setChoice(seg.index, c)}
            />
          ),
        )}
      </section>
      <div className="resolver-foot">
        <span className="grow">{footText(choices)}</span>
        <button
          type="button"
          className="btn"
          title="You edited the file yourself and removed the conflict markers"
          disabled={busy}
          onClick={() => void run(() => markPathResolved(name))}
        >
          Mark resolved
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={!complete || busy}
          onClick={() => void run(() => resolveChoices(name, choices as Resolution[]))}
        >
          Resolve file
        </button>
      </div>
    </div>
  );
}

function ConflictCard(props: {
  seg: ConflictSegment;
  choice: Resolution | null;
  mode: 'choose' | 'result';
  code: boolean;
  ours: string;
  theirs: string;
  onChoose: (c: Resolution | null) => void;
}) {
  const { seg, choice, mode, code, ours, theirs, onChoose } = props;
  const number = seg.index + 1;
  if (mode === 'result') {
    return choice ? (
      <ConflictLines lines={chosenLines(seg, choice)} code={code} className="side chosen" />
    ) : (
      <div className="unresolved">Conflict {number} isn't resolved yet.</div>
    );
  }
  const pick = (c: Resolution) => onChoose(choice === c ? null : c);
  const more = (e: MouseEvent) => {
    const items: MenuItem[] = [
      { label: 'Keep both, theirs first', checked: choice === 'bothTheirsFirst', run: () => onChoose('bothTheirsFirst') },
    ];
    if (seg.base !== null) items.push({ label: 'Keep the base', checked: choice === 'base', run: () => onChoose('base') });
    if (choice !== null) items.push({ kind: 'sep' }, { label: 'Undo this choice', run: () => onChoose(null) });
    menuAnchor(e, items, 'More choices', true);
  };
  return (
    <div className={choice ? 'chunk done' : 'chunk'} role="group" aria-label={`Conflict ${number}`}>
      <div className="chunk-t">
        <span className="grow">
          Conflict {number}
          {choice ? `, ${CHOICE_LABELS[choice].toLowerCase()}` : ''}
        </span>
        {(
          [
            ['ours', 'Keep ours'],
            ['theirs', 'Keep theirs'],
            ['both', 'Keep both'],
          ] as [Resolution, string][]
        ).map(([c, label]) => (
          <button key={c} type="button" className="btn sm" aria-pressed={choice === c} onClick={() => pick(c)}>
            {label}
          </button>
        ))}
        <button
          type="button"
          className="btn sm"
          aria-label="More choices"
          aria-pressed={choice === 'bothTheirsFirst' || choice === 'base'}
          onClick={more}
        >
          <Icon name="chev" />
        </button>
      </div>
      {choice ? (
        <ConflictLines lines={chosenLines(seg, choice)} code={code} className="side chosen" />
      ) : (
        <>
          <div className="side-l">Ours, {ours}</div>
          <ConflictLines lines={seg.ours} code={code} className="side ours" />
          {seg.base !== null ? (
            <>
              <div className="side-l">Base, before either change</div>
              <ConflictLines lines={seg.base} code={code} className="side base" />
            </>
          ) : null}
          <div className="side-l">Theirs, {theirs}</div>
          <ConflictLines lines={seg.theirs} code={code} className="side theirs" />
        </>
      )}
    </div>
  );
}

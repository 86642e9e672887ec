// Status letters, paths and line counts of changed files.
import { splitPath } from '../format';
import { Visible } from '../ui/Visible';

const BADGES: Record<string, { letter: string; cls: 'a' | 'm' | 'd'; label: string }> = {
  added: { letter: 'A', cls: 'a', label: 'Added' },
  untracked: { letter: 'A', cls: 'a', label: 'Added, untracked' },
  deleted: { letter: 'D', cls: 'd', label: 'Deleted' },
  renamed: { letter: 'R', cls: 'm', label: 'Renamed' },
  conflicted: { letter: 'C', cls: 'd', label: 'Conflicted' },
  typechange: { letter: 'T', cls: 'm', label: 'Type changed' },
};
const MODIFIED = { letter: 'M', cls: 'm' as const, label: 'Modified' };

export function changeBadge(kind: string) {
  return Object.hasOwn(BADGES, kind) ? BADGES[kind] : MODIFIED;
}

export function Badge({ kind }: { kind: string }) {
  const b = changeBadge(kind);
  return (
    <span className={`st ${b.cls} mono`} title={b.label}>
      {b.letter}
    </span>
  );
}

/** A path as its dimmed folder part and its file name, the whole path as tooltip. */
export function PathText({ path, tooltip = true }: { path: string; tooltip?: boolean }) {
  const [dir, name] = splitPath(path);
  return (
    <span className="path" title={tooltip ? path : undefined}>
      {dir ? (
        <span className="dir">
          <Visible text={dir} />
        </span>
      ) : null}
      <span className="name">
        <Visible text={name} />
      </span>
    </span>
  );
}

export function LineStat({ additions, deletions }: { additions: number | null | undefined; deletions: number | null | undefined }) {
  if (additions === null && deletions === null) return <span className="stat bin">bin</span>;
  if (!additions && !deletions) return null;
  return (
    <span className="stat mono">
      {additions ? <span className="add">+{additions}</span> : null}
      {deletions ? <span className="del">−{deletions}</span> : null}
    </span>
  );
}

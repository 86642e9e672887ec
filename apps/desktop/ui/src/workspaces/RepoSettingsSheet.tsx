// The repository settings sheet: which identity commits here, and the repository's tags.
import { useRef, useState, type KeyboardEvent } from 'react';
import { api } from '../api';
import { closeAll } from '../page/overlays';
import { runAndRefresh } from '../page/runAndRefresh';
import { useApp, type PageState } from '../store';
import { pinIdentityHere } from '../changes/identity';
import { Icon } from '../ui/Icon';
import { Visible } from '../ui/Visible';
import { SheetFrame } from '../ui/SheetFrame';
import '../refs/refs.css';
import './workspaces.css';
import { DoneFoot } from '../ui/DoneFoot';

/** Stores the repository's tags; the backend trims, sorts and removes duplicates. */
export function storeRepoTags(tags: string[]): Promise<boolean> {
  return runAndRefresh("Couldn't save the repo tags.", (repo) => api.setRepoTags(repo, tags));
}

/** The text of the option that follows this window's workspace. */
export function followLine(s: Pick<PageState, 'workspace' | 'identities'>): string {
  const ws = s.workspace;
  if (!ws) return 'Follow the workspace';
  const identity = ws.identityId ? s.identities.find((i) => i.id === ws.identityId) : undefined;
  return identity
    ? `Follow ${ws.name}: ${identity.label} <${identity.email}>`
    : `Follow ${ws.name}, which has no identity`;
}

/** Patterns of every "tag" rule of every workspace, in order. */
export function tagSuggestions(s: Pick<PageState, 'workspaces'>): string[] {
  return s.workspaces.flatMap((w) => w.rules.filter((r) => r.kind === 'tag').map((r) => r.pattern));
}

export function RepoSettingsSheet() {
  const sheet = useApp((s) => s.sheet);
  const open = useApp((s) => !!s.repo);
  if (sheet !== 'repoSettings' || !open) return null;
  return <Settings />;
}

function Settings() {
  const repo = useApp((s) => s.repo)!;
  const identities = useApp((s) => s.identities);
  const check = useApp((s) => s.identityCheck);
  const workspace = useApp((s) => s.workspace);
  const workspaces = useApp((s) => s.workspaces);
  const tags = useApp((s) => s.repoTags);
  const [typed, setTyped] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const pinned = check?.source === 'repo' ? (check.expected?.id ?? null) : null;
  const current = check?.current;
  const suggestions = tagSuggestions({ workspaces });
  // Choosing the option already selected writes it again: that is how the
  // expected identity gets into a Git config that differs from it. A radio
  // that is already checked raises a click but no change.
  const again = (id: string | null) => () => {
    if (pinned === id && check?.mismatch) void pinIdentityHere(id);
  };

  const addTyped = () => {
    const t = typed.trim();
    setTyped('');
    if (!t || tags.includes(t)) return;
    void storeRepoTags([...tags, t]);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      addTyped();
    } else if (e.key === 'Backspace' && typed === '' && tags.length > 0) {
      e.preventDefault();
      void storeRepoTags(tags.slice(0, -1));
    }
  };

  return (
    <SheetFrame label="Repository settings" className="sheet narrow" onClose={closeAll}>
      <div className="sheet-head">
        <h2>{repo.name}</h2>
        <p>
          {'Commits as '}
          <b>{current?.name ? <Visible text={current.name} /> : 'no name'}</b>
          {' <'}
          {current?.email ? <Visible text={current.email} /> : 'no email'}
          {'>.'}
        </p>
      </div>
      <div className="sheet-body">
        <div className="field">
          <span className="field-l" id="rs-identity">
            Identity
          </span>
          <div className="radio-list" role="radiogroup" aria-labelledby="rs-identity">
            <label className="radio-row">
              <input
                type="radio"
                name="rs-identity"
                checked={pinned === null}
                onChange={() => void pinIdentityHere(null)}
                onClick={again(null)}
              />
              <span>{followLine({ workspace, identities })}</span>
            </label>
            {identities.map((i) => (
              <label key={i.id} className="radio-row">
                <input
                  type="radio"
                  name="rs-identity"
                  checked={pinned === i.id}
                  onChange={() => void pinIdentityHere(i.id)}
                  onClick={again(i.id)}
                />
                <span className="radio-t">
                  <span>{`Always ${i.label}`}</span>
                  <small className="muted">
                    <Visible text={`${i.name} <${i.email}>`} />
                  </small>
                </span>
              </label>
            ))}
          </div>
        </div>
        {check?.mismatch && check.expected ? (
          <div className="warn-box" role="note">
            {`Git is set to commit as ${current?.email || 'no email'}, but this repo expects ${check.expected.label} <${check.expected.email}>. Pick it above to write it into the repo's Git config.`}
          </div>
        ) : null}
        <p className="field-hint">Picking one writes the name, email and signing key into this repo's Git config.</p>
        <div className="field">
          <span className="field-l">Repo tags</span>
          <div className="chips" onClick={() => input.current?.focus()}>
            {tags.map((t) => (
              <span key={t} className="chip">
                {t}
                <button
                  type="button"
                  className="chip-x"
                  aria-label={`Remove tag ${t}`}
                  onClick={() => void storeRepoTags(tags.filter((x) => x !== t))}
                >
                  <Icon name="close" />
                </button>
              </span>
            ))}
            <input
              ref={input}
              className="chip-input"
              aria-label="Add a repo tag"
              placeholder={tags.length === 0 ? 'Add a tag' : undefined}
              list="rule-tags"
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={onKeyDown}
              onBlur={addTyped}
            />
            <datalist id="rule-tags">
              {suggestions.map((t, i) => (
                <option key={`${i}:${t}`} value={t} />
              ))}
            </datalist>
          </div>
          <span className="field-hint">Workspace rules can match repos by tag. Press Return to add one.</span>
        </div>
      </div>
      <DoneFoot onDone={closeAll} />
    </SheetFrame>
  );
}

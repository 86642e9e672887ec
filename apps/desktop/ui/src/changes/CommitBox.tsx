// The commit message, the identity it commits as, amend and the commit button.
import type { KeyboardEvent } from 'react';
import { set, useApp, useBusy } from '../store';
import { keyHint } from '../platform';
import { commitBlocker, commitLabel, identityText, stagedPathCount } from './model';
import { clickCommit, openRepoSettings, setAmend, submitCommit } from './actions';
import { pinIdentityHere } from './identity';
import { Visible } from '../ui/Visible';

export function CommitBox() {
  const draft = useApp((s) => s.draft);
  const amend = useApp((s) => s.amend);
  const committing = useBusy('commit');
  const staged = useApp((s) => stagedPathCount(s.status));
  const op = useApp((s) => s.op);
  const identity = useApp((s) => s.identity);
  const check = useApp((s) => s.identityCheck);

  const blocker = commitBlocker({ committing, amend, draft, staged, op });
  const label = commitLabel({ committing, amend, staged });
  const expected = check?.expected ?? null;

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      e.stopPropagation();
      void submitCommit();
    }
  };

  return (
    <div className="commit-box">
      <textarea
        className="commit-msg"
        aria-label="Commit message"
        placeholder="Summary of the change"
        value={draft}
        onChange={(e) => set({ draft: e.target.value })}
        onKeyDown={onKeyDown}
      />
      <div className="ident">
        {identity === null ? null : identity.name || identity.email ? (
          <>
            Committing as{' '}
            <button type="button" className="link-btn" title="Change the identity for this repo" onClick={openRepoSettings}>
              <Visible text={identityText({ name: identity.name, email: identity.email })} />
            </button>
            {expected && !check?.mismatch ? `, ${expected.label} identity` : null}
          </>
        ) : (
          <>
            No Git identity is set.{' '}
            <button type="button" className="link-btn" onClick={openRepoSettings}>
              Pick one
            </button>
          </>
        )}
      </div>
      {check?.mismatch && expected ? (
        <div className="ident-warn" role="status">
          <span className="grow">
            {check.source === 'repo' ? 'This repo commits as ' : 'This repo’s workspace commits as '}
            <b>
              <Visible text={expected.email} />
            </b>
            .
          </span>
          <button type="button" className="btn sm" onClick={() => void pinIdentityHere(expected.id)}>
            Use {expected.label}
          </button>
        </div>
      ) : null}
      <div className="commit-foot">
        <label className="amend">
          <input type="checkbox" checked={amend} onChange={(e) => void setAmend(e.target.checked)} /> Amend
        </label>
        {/* Why Commit can't act, beside it; its shortcut while it can. */}
        <span className={blocker && !committing ? 'hint why grow' : 'hint grow'} id="commit-why">
          {blocker && !committing ? blocker : keyHint('⌘↵')}
        </span>
        <button
          type="button"
          className="btn primary"
          disabled={blocker !== null}
          aria-busy={committing || undefined}
          aria-describedby={blocker && !committing ? 'commit-why' : undefined}
          title={blocker ?? keyHint(`${label} (⌘↵)`)}
          // The message box keeps the focus: keys typed before the click
          // that reach the page after it still go into the box.
          onMouseDown={(e) => e.preventDefault()}
          onClick={clickCommit}
        >
          {label}
        </button>
      </div>
    </div>
  );
}

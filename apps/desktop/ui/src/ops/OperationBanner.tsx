// The bar above the view tabs while a merge, rebase, cherry-pick or revert is in progress.
import { set, useApp, useBusy } from '../store';
import { hasConflicted } from '../types';
import { askAbort, continueOperation, skipStep } from './operations';
import { bannerLine, bannerTitle, canSkip, opNoun } from './texts';
import { Visible } from '../ui/Visible';
import './ops.css';

export function OperationBanner() {
  const op = useApp((s) => s.op);
  const busy = useBusy('op');
  const listHasConflicted = useApp((s) => hasConflicted(s.status));
  if (!op) return null;
  const noun = opNoun(op.kind);
  const conflicts = op.conflicts.length > 0;
  return (
    <section
      className={`op-banner ${conflicts ? 'conflict' : 'ready'}`}
      aria-label={`${noun} in progress`}
      aria-busy={busy}
    >
      <div className="op-text">
        <strong className="op-title">
          <Visible text={bannerTitle(op)} />
        </strong>
        <span className="op-line">
          <Visible text={bannerLine(op, listHasConflicted, busy)} />
        </span>
      </div>
      {op.running ? null : (
        <div className="op-actions">
          {conflicts ? (
            <button type="button" className="btn sm ghost" onClick={() => set({ tab: 'changes' })}>
              Show conflicts
            </button>
          ) : null}
          <button type="button" className="btn sm" disabled={busy} onClick={askAbort}>
            Abort
          </button>
          {canSkip(op.kind) ? (
            <button
              type="button"
              className="btn sm"
              title="Leave this commit out and go on"
              disabled={busy}
              onClick={() => void skipStep()}
            >
              Skip
            </button>
          ) : null}
          <button
            type="button"
            className="btn sm primary"
            disabled={busy || conflicts}
            title={conflicts ? 'Resolve every conflicted file first' : `Continue the ${noun}`}
            onClick={continueOperation}
          >
            {busy ? 'Working…' : `Continue ${noun}`}
          </button>
        </div>
      )}
    </section>
  );
}

// Asks for the commit message before an operation continues.
import { useState, type KeyboardEvent } from 'react';
import { getState, set, useApp, useBusy } from '../store';
import { closeAll } from '../page/overlays';
import { SheetFrame } from '../ui/SheetFrame';
import { keyHint } from '../platform';
import { continueWithMessage } from './operations';
import { opNoun } from './texts';

export function ContinueSheet() {
  const sheet = useApp((s) => s.sheet);
  const op = useApp((s) => s.op);
  if (sheet !== 'continue' || !op) return null;
  return <ContinueBox noun={opNoun(op.kind)} merge={op.kind === 'merge'} initial={op.message ?? ''} />;
}

function ContinueBox({ noun, merge, initial }: { noun: string; merge: boolean; initial: string }) {
  // The text as it was when the sheet opened; later refreshes do not replace it.
  const [text, setText] = useState(initial);
  const busy = useBusy('op');
  const blank = text.trim() === '';
  const submit = () => {
    if (blank || busy || !getState().op) return;
    set({ sheet: null });
    void continueWithMessage(text);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      e.stopPropagation();
      submit();
    }
  };
  return (
    <SheetFrame label={`Continue the ${noun}`} className="sheet narrow" onClose={closeAll}>
      <div className="sheet-head">
        <h2>Continue the {noun}</h2>
        <p>{merge ? 'This message goes on the merge commit.' : 'This message goes on the commit.'}</p>
      </div>
      <div className="sheet-body">
        <textarea
          className="continue-msg"
          aria-label="Commit message"
          rows={5}
          value={text}
          data-autofocus=""
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
      </div>
      <div className="sheet-foot">
        <button type="button" className="btn ghost" onClick={() => set({ sheet: null })}>
          Cancel
        </button>
        <button type="button" className="btn primary" disabled={blank || busy} onClick={submit}>
          Continue {noun} <span className="kbd">{keyHint('⌘↵')}</span>
        </button>
      </div>
    </SheetFrame>
  );
}

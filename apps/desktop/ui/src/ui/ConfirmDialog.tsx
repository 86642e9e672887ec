// The shared confirmation, drawn whenever the page state asks a question.
import { set, useApp } from '../store';
import { answerAsk } from './confirm';
import { SheetFrame } from './SheetFrame';
import { Visible } from './Visible';

export function ConfirmDialog() {
  const ask = useApp((s) => s.ask);
  if (!ask) return null;
  return (
    <SheetFrame key={ask.title + ask.body} label={ask.title} className="sheet narrow" top onClose={() => set({ ask: null })}>
      <div className="sheet-head">
        <h2>
          <Visible text={ask.title} />
        </h2>
      </div>
      <div className="sheet-body">
        <p>
          <Visible text={ask.body} keep={'\n'} />
        </p>
      </div>
      <div className="sheet-foot">
        {ask.answers.map((a) => (
          <button
            key={a.label}
            type="button"
            className={a.primary ? (a.danger ? 'btn danger' : 'btn primary') : 'btn ghost'}
            data-autofocus={a.primary ? '' : undefined}
            onClick={() => answerAsk(a)}
          >
            {a.label}
          </button>
        ))}
      </div>
    </SheetFrame>
  );
}

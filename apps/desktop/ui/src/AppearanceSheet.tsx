// The Appearance sheet: the four schemes with live previews, and following the system.
import { useRef, type KeyboardEvent } from 'react';
import { useApp, type Scheme } from './store';
import { closeAll } from './page/overlays';
import { SCHEMES, setFollowOS, setScheme } from './theme';
import { SheetFrame } from './ui/SheetFrame';
import { systemWords } from './platform';
import { DoneFoot } from './ui/DoneFoot';

export function SchemePreview({ scheme }: { scheme: Scheme }) {
  return (
    <div className="mini" data-theme={scheme} aria-hidden="true">
      <div className="mini-side">
        <i />
        <i className="on" />
        <i />
        <i className="short" />
      </div>
      <div className="mini-main">
        <div className="mini-lanes">
          <i className="l1" />
          <i className="l2" />
          <i className="l3" />
        </div>
        <div className="mini-row">
          <span className="mini-chip" />
          <i />
        </div>
        <i className="w80" />
        <div className="mini-row mini-add" />
        <i className="w60" />
      </div>
    </div>
  );
}

export function AppearanceSheet() {
  const scheme = useApp((s) => s.scheme);
  const followOS = useApp((s) => s.followOS);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);

  const onKeyDown = (e: KeyboardEvent) => {
    const dir = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
    if (!dir) return;
    e.preventDefault();
    const at = SCHEMES.findIndex((s) => s.id === scheme);
    const next = (at + dir + SCHEMES.length) % SCHEMES.length;
    setScheme(SCHEMES[next].id);
    buttons.current[next]?.focus();
  };

  return (
    <SheetFrame label="Appearance" className="sheet" onClose={closeAll}>
      <div className="sheet-head">
        <h2>Appearance</h2>
        <p>Pick a colour scheme. Workspace colours and the commit graph adapt to it.</p>
      </div>
      <div className="sheet-body">
        <div className="schemes" role="radiogroup" aria-label="Colour scheme" onKeyDown={onKeyDown}>
          {SCHEMES.map((s, i) => (
            <button
              key={s.id}
              ref={(el) => {
                buttons.current[i] = el;
              }}
              type="button"
              role="radio"
              className="scheme"
              aria-checked={s.id === scheme}
              tabIndex={s.id === scheme ? 0 : -1}
              data-autofocus={s.id === scheme ? '' : undefined}
              onClick={() => setScheme(s.id)}
            >
              <SchemePreview scheme={s.id} />
              <b>{s.name}</b>
              <small>{s.note}</small>
            </button>
          ))}
        </div>
        <label className="follow">
          <input type="checkbox" checked={followOS} onChange={(e) => setFollowOS(e.target.checked)} />
          Switch between Light and Dark with {systemWords().system}
        </label>
      </div>
      <DoneFoot onDone={closeAll} />
    </SheetFrame>
  );
}

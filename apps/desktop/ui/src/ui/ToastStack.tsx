// The notices in the bottom right corner.
import { Fragment, useEffect, useRef, type FocusEvent } from 'react';
import { useApp, type Toast } from '../store';
import type { UndoEntry } from '../types';
import { dismissToast, holdToast, releaseToast, toastDrawn } from './toasts';
import { Icon } from './Icon';
import { Visible } from './Visible';

/** Where the last press of the pointer landed, in the window. */
let lastPress: { x: number; y: number } | null = null;
const notePress = (e: PointerEvent) => (lastPress = { x: e.clientX, y: e.clientY });

/** Takes back a notice's entry in the repository the notice was made in (null: the one shown). */
export type UndoAction = (entry: UndoEntry, repo: string | null, undone?: string) => unknown;

export function ToastStack({ onUndo }: { onUndo: UndoAction }) {
  const toasts = useApp((s) => s.toasts);
  useEffect(() => {
    window.addEventListener('pointerdown', notePress, true);
    return () => window.removeEventListener('pointerdown', notePress, true);
  }, []);
  return (
    <div className="toasts" role="region" aria-label="Notifications" aria-live="polite">
      {toasts.map((t) => (
        <ToastRow key={t.id} toast={t} onUndo={onUndo} />
      ))}
    </div>
  );
}

function ToastRow({ toast: t, onUndo }: { toast: Toast; onUndo: UndoAction }) {
  // Its time starts once it is drawn: the frame after it came into the page.
  useEffect(() => {
    if (typeof requestAnimationFrame !== 'function') {
      toastDrawn(t.id);
      return;
    }
    const frame = requestAnimationFrame(() => toastDrawn(t.id));
    return () => cancelAnimationFrame(frame);
  }, [t.id]);
  // Held while the focus is inside, not while it moves from one button to the other.
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) releaseToast(t.id, 'focus');
  };
  return (
    <div
      className={t.kind === 'error' ? 'toast error' : 'toast'}
      role={t.kind === 'error' ? 'alert' : 'status'}
      onPointerEnter={() => holdToast(t.id, 'pointer')}
      onPointerLeave={() => releaseToast(t.id, 'pointer')}
      onFocus={() => holdToast(t.id, 'focus')}
      onBlur={onBlur}
    >
      <ToastText text={t.text} />
      {t.undo ? <UndoButton toast={t} onUndo={onUndo} /> : null}
      <button type="button" className="icon-btn sm" aria-label="Dismiss" onClick={() => dismissToast(t.id)}>
        <Icon name="close" />
      </button>
    </div>
  );
}

/**
 * A notice's sentence, then the lines git wrote (a failure's message after
 * its first line), kept one a line as git wrote them. The line breaks stay in
 * the text between the lines' blocks, where they draw nothing, so the
 * notice's text reads as it was made.
 */
function ToastText({ text }: { text: string }) {
  const [lead, ...lines] = text.split('\n');
  return (
    <div className="toast-t">
      <Visible text={lead} />
      {lines.length ? (
        <div className="toast-lines" role="group" aria-label="Details">
          {lines.map((line, i) => (
            <Fragment key={i}>
              {'\n'}
              <div className="toast-line">
                <Visible text={line} />
              </div>
            </Fragment>
          ))}
        </div>
      ) : null}
    </div>
  );
}

/**
 * Undo acts on a click, and also on a press that landed where the button is
 * just before it was drawn and ends on it (no click comes of that: the press
 * began on what was there before). A drag from elsewhere ending on it does nothing.
 */
function UndoButton({ toast: t, onUndo }: { toast: Toast; onUndo: UndoAction }) {
  const pressedHere = useRef(false);
  const done = useRef(false);
  const undo = () => {
    if (done.current) return;
    done.current = true;
    dismissToast(t.id);
    void onUndo(t.undo!, t.repo ?? null, t.undone);
  };
  return (
    <button
      type="button"
      className="link-btn"
      onPointerDown={() => (pressedHere.current = true)}
      onPointerUp={(e) => {
        const began = pressedHere.current;
        pressedHere.current = false;
        if (began || e.button !== 0 || !lastPress) return;
        const r = e.currentTarget.getBoundingClientRect();
        if (lastPress.x >= r.left && lastPress.x <= r.right && lastPress.y >= r.top && lastPress.y <= r.bottom) undo();
      }}
      onClick={undo}
    >
      Undo
    </button>
  );
}

// The notices in the bottom right corner.
import { useApp } from '../store';
import { undoEntry } from '../page/actions';
import { dismissToast } from './toasts';
import { Icon } from './Icon';

export function ToastStack() {
  const toasts = useApp((s) => s.toasts);
  return (
    <div className="toasts" role="region" aria-label="Notifications" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={t.kind === 'error' ? 'toast error' : 'toast'} role={t.kind === 'error' ? 'alert' : 'status'}>
          <span className="toast-t">{t.text}</span>
          {t.undo ? (
            <button
              type="button"
              className="link-btn"
              onClick={() => {
                const entry = t.undo!;
                dismissToast(t.id);
                void undoEntry(entry, t.repo ?? null);
              }}
            >
              Undo
            </button>
          ) : null}
          <button type="button" className="icon-btn sm" aria-label="Dismiss" onClick={() => dismissToast(t.id)}>
            <Icon name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}

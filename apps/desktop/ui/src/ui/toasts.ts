// The toast stack's state: at most four notices, each with one dismissal timer.
import { errorMessage } from '../api';
import { getState, set, type Toast } from '../store';
import type { UndoEntry } from '../types';

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export const TOAST_MS = { error: 12_000, undo: 9_000, info: 4_500 };

export interface ToastOptions {
  /** The failure's own message: a notice already telling it is not told again. */
  fault?: string;
  /** No dismissal timer: the caller takes it away. */
  sticky?: boolean;
  /** A read of the repository failed: reads failing with the same message are one fault. */
  read?: boolean;
}

/**
 * Whether two notices tell the same fault: the same text, two reads failing
 * with the same message, or a notice of its own (the launch's) that quotes
 * the other's failure.
 */
function sameFault(a: Toast, b: Toast): boolean {
  if (a.text === b.text) return true;
  if (a.read && b.read && a.fault === b.fault) return true;
  return (!a.fault && !!b.fault && a.text.includes(b.fault)) || (!b.fault && !!a.fault && b.text.includes(a.fault));
}

function startTimer(toast: Toast): void {
  clearTimer(toast.id);
  if (toast.sticky) return;
  const ms = toast.kind === 'error' ? TOAST_MS.error : toast.undo ? TOAST_MS.undo : TOAST_MS.info;
  timers.set(
    toast.id,
    setTimeout(() => dismissToast(toast.id), ms),
  );
}

export function showToast(kind: 'info' | 'error', text: string, undo?: UndoEntry, opts: ToastOptions = {}): number {
  const id = nextId++;
  const toast: Toast = { id, kind, text };
  // An Undo runs against the repository the notice was made in, whichever is shown when it is pressed.
  if (undo) Object.assign(toast, { undo, repo: getState().repo?.path ?? null });
  if (opts.fault) toast.fault = opts.fault;
  if (opts.sticky) toast.sticky = true;
  if (opts.read) toast.read = true;
  // One notice for one fault: the one shown stays (its time starts again), or
  // gives way to the new one when that tells more.
  // A standing notice is its caller's own (one per unreachable host), never merged.
  const same = undo || opts.sticky ? undefined : getState().toasts.find((t) => !t.undo && t.kind === kind && sameFault(t, toast));
  if (same) {
    const more = toast.text.length > same.text.length && toast.text.includes(same.fault ?? same.text);
    if (!more) {
      startTimer(same);
      return same.id;
    }
    dismissToast(same.id);
  }
  const list = getState().toasts;
  // At most four: the oldest passing notices go first; a sticky one stays while it stands.
  const room = Math.max(0, 3 - list.filter((t) => t.sticky).length);
  const passing = list.filter((t) => !t.sticky);
  const dropped = passing.slice(0, Math.max(0, passing.length - room));
  for (const old of dropped) clearTimer(old.id);
  set({ toasts: [...list.filter((t) => !dropped.includes(t)), toast] });
  startTimer(toast);
  return id;
}

function clearTimer(id: number): void {
  const t = timers.get(id);
  if (t !== undefined) clearTimeout(t);
  timers.delete(id);
}

export function dismissToast(id: number): void {
  clearTimer(id);
  set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

/** An error toast: the prefix, then the failure's message when it has one. */
export function showError(prefix: string, failure: unknown, opts: { read?: boolean } = {}): number {
  const message = errorMessage(failure).trim();
  return message ? showToast('error', `${prefix} ${message}`, undefined, { fault: message, ...opts }) : showToast('error', prefix, undefined, opts);
}

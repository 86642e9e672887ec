// The toast stack's state: at most four notices, each with one dismissal timer.
import { errorMessage } from '../api';
import { getState, set, type Toast } from '../store';
import type { UndoEntry } from '../types';

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export const TOAST_MS = { error: 12_000, undo: 9_000, info: 4_500 };

export function showToast(kind: 'info' | 'error', text: string, undo?: UndoEntry): number {
  const id = nextId++;
  const toast: Toast = undo ? { id, kind, text, undo } : { id, kind, text };
  const kept = getState().toasts.slice(-3);
  for (const old of getState().toasts) {
    if (!kept.includes(old)) clearTimer(old.id);
  }
  set({ toasts: [...kept, toast] });
  const ms = kind === 'error' ? TOAST_MS.error : undo ? TOAST_MS.undo : TOAST_MS.info;
  timers.set(
    id,
    setTimeout(() => dismissToast(id), ms),
  );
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
export function showError(prefix: string, failure: unknown): number {
  const message = errorMessage(failure).trim();
  return showToast('error', message ? `${prefix} ${message}` : prefix);
}

// The toast stack's state: at most four notices, each with one dismissal timer.
import { errorMessage } from '../api';
import { getState, set, type Toast } from '../store';
import type { UndoEntry } from '../types';
import { windowPart } from '../windowState';

let nextId = 1;

export const TOAST_MS = { error: 12_000, undo: 9_000, info: 4_500 };
/** The least time a held notice stays once let go, so that it doesn't vanish under the pointer's way out. */
export const TOAST_RESUME_MS = 2_000;

type Hold = 'pointer' | 'focus';

/**
 * A notice's time on screen: it counts from when the notice is drawn (a busy
 * page may draw it seconds after it was made) and stands still while the
 * pointer or the focus is on it.
 */
interface Life {
  left: number;
  /** When the running timer started, or null while it doesn't run. */
  since: number | null;
  timer: ReturnType<typeof setTimeout> | null;
  drawn: boolean;
  held: Set<Hold>;
}
const lives = windowPart(
  () => new Map<number, Life>(),
  (all) => {
    for (const life of all.values()) if (life.timer !== null) clearTimeout(life.timer);
  },
);

export interface ToastOptions {
  /** The failure's own message: a notice already telling it is not told again. */
  fault?: string;
  /** No dismissal timer: the caller takes it away. */
  sticky?: boolean;
  /** A read of the repository failed: reads failing with the same message are one fault. */
  read?: boolean;
  /** What the notice's Undo takes back, as "Undone: …" names it (else the entry's label). */
  undone?: string;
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

function lifetime(toast: Toast): number {
  return toast.kind === 'error' ? TOAST_MS.error : toast.undo ? TOAST_MS.undo : TOAST_MS.info;
}

function run(id: number, life: Life): void {
  if (life.timer !== null || !life.drawn || life.held.size > 0) return;
  life.since = Date.now();
  life.timer = setTimeout(() => dismissToast(id), life.left);
}

function pause(life: Life): void {
  if (life.timer === null) return;
  clearTimeout(life.timer);
  life.timer = null;
  if (life.since !== null) life.left = Math.max(0, life.left - (Date.now() - life.since));
  life.since = null;
}

/** (Re)starts a notice's whole time; it runs once the notice is drawn. */
function startTimer(toast: Toast): void {
  const old = lives().get(toast.id);
  if (old) pause(old);
  if (toast.sticky) {
    lives().delete(toast.id);
    return;
  }
  const life: Life = { left: lifetime(toast), since: null, timer: null, drawn: old?.drawn ?? false, held: old?.held ?? new Set() };
  lives().set(toast.id, life);
  run(toast.id, life);
}

/** The stack drew the notice: its time starts. */
export function toastDrawn(id: number): void {
  const life = lives().get(id);
  if (!life || life.drawn) return;
  life.drawn = true;
  run(id, life);
}

/** The pointer or the focus came onto the notice: its time stands still. */
export function holdToast(id: number, why: Hold): void {
  const life = lives().get(id);
  if (!life) return;
  life.held.add(why);
  pause(life);
}

/** The pointer or the focus left the notice: its time goes on, with a little at least. */
export function releaseToast(id: number, why: Hold): void {
  const life = lives().get(id);
  if (!life || !life.held.delete(why) || life.held.size > 0) return;
  life.left = Math.max(life.left, TOAST_RESUME_MS);
  run(id, life);
}

export function showToast(kind: 'info' | 'error', text: string, undo?: UndoEntry, opts: ToastOptions = {}): number {
  const id = nextId++;
  const toast: Toast = { id, kind, text };
  // An Undo runs against the repository the notice was made in, whichever is shown when it is pressed.
  if (undo) Object.assign(toast, { undo, repo: getState().repo?.path ?? null });
  if (undo && opts.undone) toast.undone = opts.undone;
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
  // At most four: the oldest passing notices go first; a sticky one stays
  // while it stands, and one under the pointer or the focus while it is held.
  const kept = (t: Toast) => t.sticky || (lives().get(t.id)?.held.size ?? 0) > 0;
  const room = Math.max(0, 3 - list.filter(kept).length);
  const passing = list.filter((t) => !kept(t));
  const dropped = passing.slice(0, Math.max(0, passing.length - room));
  for (const old of dropped) clearTimer(old.id);
  set({ toasts: [...list.filter((t) => !dropped.includes(t)), toast] });
  startTimer(toast);
  return id;
}

function clearTimer(id: number): void {
  const life = lives().get(id);
  if (life) pause(life);
  lives().delete(id);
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

// The one place that knows the shell's injected page interface.
//
// Inside the desktop program the shell defines, before any page script runs:
//
//   window.__CORVALENT_SHELL__ = {
//     label: string,                                   // this window's label
//     invoke(cmd: string, args: object): Promise<unknown>,
//   }
//
// `invoke` carries both the application's commands and the shell's own
// ("plugin:<module>|<command>"); it rejects with the command's error value
// (an error record, or a plain text from the shell itself). The shell sends
// an event by calling `window.__CORVALENT_SHELL__.dispatch(event, payload,
// target)`, which this module installs; `target` is the label of the window
// the event is addressed to, or null for an event sent to every window.
//
// Outside the shell (a plain browser) a simulated backend with made-up data
// is loaded instead, as a chunk of its own.

export interface Shell {
  label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  dispatch?: (event: string, payload: unknown, target?: string | null) => void;
}

declare global {
  interface Window {
    __CORVALENT_SHELL__?: Shell;
  }
}

type Handler = (payload: unknown) => void;
interface Listener {
  handler: Handler;
  thisWindowOnly: boolean;
}

let shell: Promise<Shell> | null = null;
/** The shell once `shell` has it. */
let attached: Shell | null = null;
let insideShell = false;
const listeners = new Map<string, Set<Listener>>();

function attach(s: Shell): Shell {
  attached = s;
  s.dispatch = (event, payload, target) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const l of [...set]) {
      if (l.thisWindowOnly && target != null && target !== s.label) continue;
      l.handler(payload);
    }
  };
  return s;
}

function current(): Promise<Shell> {
  if (!shell) {
    const injected = typeof window !== 'undefined' ? window.__CORVALENT_SHELL__ : undefined;
    if (injected) {
      insideShell = true;
      shell = Promise.resolve(attach(injected));
    } else {
      shell = import('../mock/mock').then((m) => attach(m.createMockShell()));
    }
  }
  return shell;
}

/** Replaces the shell (tests hand in their fake backend). */
export function installShell(s: Shell, inside = true): void {
  listeners.clear();
  insideShell = inside;
  shell = Promise.resolve(attach(s));
}

/** True when the page runs in the desktop program's web view. */
export function isInsideShell(): boolean {
  current();
  return insideShell;
}

/**
 * Invokes an application command. Shell commands are not reachable this way.
 * An injected shell is called at once, so that a call made by the page's
 * script goes out before the script goes on to render.
 */
export function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (cmd.startsWith('plugin:')) return Promise.reject(`Command ${cmd} not found`);
  const ready = current();
  const s = attached;
  if (!s) return ready.then((shell) => shell.invoke(cmd, args));
  try {
    return s.invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * The shell's own commands the page calls, with the argument keys it sends
 * each. The contract test checks it against the shell's list.
 */
export const SHELL_COMMANDS = {
  'plugin:app|version': [],
  'plugin:dialog|open': ['options'],
  'plugin:event|listen': ['event', 'target'],
  'plugin:event|unlisten': ['event', 'eventId'],
  'plugin:menu|set_enabled': ['enabled', 'disabled'],
  'plugin:window|close': [],
  'plugin:window|internal_toggle_maximize': [],
  'plugin:window|keys_sent': [],
  'plugin:window|start_dragging': [],
} as const satisfies Record<string, readonly string[]>;

export type ShellCommandName = keyof typeof SHELL_COMMANDS;
type ShellArgs<C extends ShellCommandName> = (typeof SHELL_COMMANDS)[C] extends readonly []
  ? []
  : [Record<(typeof SHELL_COMMANDS)[C][number], unknown>];

function callShell<C extends ShellCommandName>(s: Shell, cmd: C, ...args: ShellArgs<C>): Promise<unknown> {
  return s.invoke(cmd, args[0] ?? {});
}

async function shellCommand<C extends ShellCommandName>(cmd: C, ...args: ShellArgs<C>): Promise<unknown> {
  return callShell(await current(), cmd, ...args);
}

/**
 * Listens to a backend event. With `thisWindowOnly` only events addressed to
 * this window (or to every window) arrive. Resolves with the unsubscribe function.
 */
export async function listen(
  event: string,
  handler: Handler,
  thisWindowOnly = false,
): Promise<() => void> {
  const s = await current();
  const entry: Listener = { handler, thisWindowOnly };
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(entry);
  let id: unknown = null;
  try {
    id = await callShell(s, 'plugin:event|listen', {
      event,
      target: thisWindowOnly ? s.label : null,
    });
  } catch {
    // Delivery still works through dispatch; the registration is advisory.
  }
  return () => {
    set.delete(entry);
    void callShell(s, 'plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  };
}

/** This window's label; `main` when it cannot be read. */
export async function windowLabel(): Promise<string> {
  try {
    const label = (await current()).label;
    return typeof label === 'string' && label ? label : 'main';
  } catch {
    return 'main';
  }
}

export function closeWindow(): Promise<unknown> {
  return shellCommand('plugin:window|close');
}

/** The native open-folder dialog; the chosen folder, or null. */
export async function openFolderDialog(title: string): Promise<string | null> {
  const picked = await shellCommand('plugin:dialog|open', {
    options: { directory: true, multiple: false, title },
  });
  return typeof picked === 'string' ? picked : null;
}

export function startDragging(): Promise<unknown> {
  return shellCommand('plugin:window|start_dragging');
}

export function toggleMaximize(): Promise<unknown> {
  return shellCommand('plugin:window|internal_toggle_maximize');
}

/**
 * Resolves once the key presses the window took before now have reached the
 * page: the web view may hand a click over before keys typed ahead of it. On
 * a busy machine the keys can trail by seconds, so the wait lasts while they
 * keep coming; it ends `stall` ms after the last one came (a key the page
 * never sees must not hold the click for long) and after `bound` ms at most.
 * A shell that does not count resolves at once.
 */
export async function keysArrived(stall = 1500, bound = 15000): Promise<void> {
  const shell = (await current()) as Shell & { keys?: number };
  let sent: number;
  try {
    sent = Number(await shellCommand('plugin:window|keys_sent'));
  } catch {
    return;
  }
  const start = performance.now();
  let seen = shell.keys;
  let last = start;
  while (typeof shell.keys === 'number' && shell.keys < sent) {
    const now = performance.now();
    if (shell.keys !== seen) {
      seen = shell.keys;
      last = now;
    }
    if (now - last >= stall || now - start >= bound) return;
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Tells the shell which of this window's menu items can act now; it leaves others as they are. */
export function setMenuEnabled(enabled: string[], disabled: string[]): Promise<unknown> {
  return shellCommand('plugin:menu|set_enabled', { enabled, disabled });
}

export async function appVersion(): Promise<string> {
  return String(await shellCommand('plugin:app|version'));
}

// What differs between the platforms the page runs on.

let home: string | null = null;

/** True on macOS, where key hints keep their symbols. */
export function isMac(): boolean {
  return typeof navigator !== 'undefined' && /Mac/.test(navigator.platform || navigator.userAgent);
}

/** The user's home folder (read once at start-up), used to shorten local paths. */
export function setHomeFolder(path: string | null): void {
  const trimmed = path ? path.replace(/\/+$/, '') : '';
  home = trimmed && trimmed.startsWith('/') ? trimmed : null;
}

export function homeFolder(): string | null {
  return home;
}

const names: Record<string, string> = { '⌘': 'Ctrl', '⌥': 'Alt', '⇧': 'Shift', '⌃': 'Ctrl' };
const order = ['Ctrl', 'Alt', 'Shift'];

/**
 * A shortcut written with the macOS symbols ("⇧⌘N") as this platform shows it:
 * unchanged on macOS, "Ctrl+Shift+N" elsewhere. Any text around the shortcut,
 * such as "Close tab (⌘W)", is kept.
 */
export function keyHint(text: string, mac = isMac()): string {
  if (mac) return text;
  return text.replace(/[⌘⌥⇧⌃]+(↵|↑|↓|←|→|\S)/g, (match) => {
    const mods = [...match.slice(0, -1)].map((c) => names[c]);
    const unique = order.filter((m) => mods.includes(m));
    const key = match.slice(-1);
    const shown = { '↵': 'Enter', '↑': 'Up', '↓': 'Down', '←': 'Left', '→': 'Right' }[key] ?? key;
    return [...unique, shown].join('+');
  });
}

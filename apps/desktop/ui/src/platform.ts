// What differs between the platforms the page runs on.
import { windowPart } from './windowState';

const own = windowPart(() => ({ home: null as string | null }));

/** True on macOS, where key hints keep their symbols. */
export function isMac(): boolean {
  return typeof navigator !== 'undefined' && /Mac/.test(navigator.platform || navigator.userAgent);
}

/** The user's home folder (read once at start-up), used to shorten local paths. */
export function setHomeFolder(path: string | null): void {
  const trimmed = path ? path.replace(/\/+$/, '') : '';
  own().home = trimmed && trimmed.startsWith('/') ? trimmed : null;
}

export function homeFolder(): string | null {
  return own().home;
}

/** The system's own things as this platform names them, for the page's wording. */
export interface SystemWords {
  /** In a sentence: "Couldn't show it in the file manager." */
  fileManager: string;
  /** In a menu item or on a button: "Reveal in File Manager". */
  FileManager: string;
  thisComputer: string;
  /** The system whose Light and Dark the page can follow, and its possessive. */
  system: string;
  systemPossessive: string;
  installLfs: string;
}

const macWords: SystemWords = {
  fileManager: 'Finder',
  FileManager: 'Finder',
  thisComputer: 'this Mac',
  system: 'macOS',
  systemPossessive: 'macOS',
  installLfs: 'brew install git-lfs',
};

const otherWords: SystemWords = {
  fileManager: 'the file manager',
  FileManager: 'File Manager',
  thisComputer: 'this computer',
  system: 'the system',
  systemPossessive: "the system's",
  installLfs: 'sudo apt install git-lfs',
};

export function systemWords(mac = isMac()): SystemWords {
  return mac ? macWords : otherWords;
}

const names: Record<string, string> = { '⌘': 'Ctrl', '⌥': 'Alt', '⇧': 'Shift', '⌃': 'Ctrl' };
const order = ['Ctrl', 'Alt', 'Shift'];
const keys: Record<string, string> = {
  '↵': 'Enter',
  '⏎': 'Enter',
  '↑': 'Up',
  '↓': 'Down',
  '←': 'Left',
  '→': 'Right',
  '⇞': 'Page Up',
  '⇟': 'Page Down',
};

/**
 * Every key hint of the page goes through here. A shortcut written with the
 * macOS symbols ("⇧⌘N") as this platform shows it: unchanged on macOS,
 * "Ctrl+Shift+N" elsewhere; a bare "⏎" reads "Enter", and a modifier before
 * "-click" reads "Ctrl+click". Any text around the shortcut, such as
 * "Close tab (⌘W)", is kept.
 */
export function keyHint(text: string, mac = isMac()): string {
  if (mac) return text;
  return text.replace(/([⌘⌥⇧⌃]*)(-click|↵|⏎|↑|↓|←|→|\S)/gu, (match, modText: string, key: string) => {
    if (!modText) return key === '⏎' || key === '↵' ? 'Enter' : match;
    const mods = [...modText].map((c) => names[c]);
    const unique = order.filter((m) => mods.includes(m));
    const shown = key === '-click' ? 'click' : (keys[key] ?? key);
    return [...unique, shown].join('+');
  });
}

// Small formatters shared by every view.
import { homeFolder } from './platform';

export function plural(count: number, word: string, pluralWord = word + 's'): string {
  return `${count} ${count === 1 ? word : pluralWord}`;
}

export function byteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${units[unit]}`;
}

export function hostOf(location: string): string | null {
  if (!location.startsWith('ssh://')) return null;
  const rest = location.slice('ssh://'.length);
  const slash = rest.indexOf('/');
  return slash < 0 ? rest : rest.slice(0, slash);
}

export function displayPath(location: string): string {
  if (location.startsWith('ssh://')) {
    const host = hostOf(location) ?? '';
    let path = location.slice('ssh://'.length + host.length) || '/';
    if (path.startsWith('/~')) path = path.slice(1);
    return `${host}:${path}`;
  }
  const users = /^\/Users\/[^/]+(?=\/|$)/.exec(location);
  if (users) return '~' + location.slice(users[0].length);
  const home = homeFolder();
  if (home && (location === home || location.startsWith(home + '/')))
    return '~' + location.slice(home.length);
  return location;
}

export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

/** [folder part with its trailing "/", file name]. */
export function splitPath(path: string): [string, string] {
  const i = path.lastIndexOf('/');
  return i < 0 ? ['', path] : [path.slice(0, i + 1), path.slice(i + 1)];
}

export function relativeTime(t: number, now = Math.floor(Date.now() / 1000)): string {
  const d = Math.max(0, now - t);
  if (d < 60) return 'Just now';
  if (d < 3600) return `${Math.floor(d / 60)} min ago`;
  const h = Math.floor(d / 3600);
  if (h < 24) return h === 1 ? '1 hour ago' : `${h} hours ago`;
  if (h < 48) return 'Yesterday';
  const days = Math.floor(h / 24);
  if (days < 7) return `${days} days ago`;
  if (days < 28) {
    const w = Math.floor(days / 7);
    return w === 1 ? '1 week ago' : `${w} weeks ago`;
  }
  const date = new Date(t * 1000);
  const sameYear = date.getFullYear() === new Date(now * 1000).getFullYear();
  return dayFormat(sameYear).format(date);
}

// The day forms of relativeTime, made once: toLocaleDateString builds a
// formatter per call, and a list draws one date per row.
const dayFormats: (Intl.DateTimeFormat | undefined)[] = [];
function dayFormat(sameYear: boolean): Intl.DateTimeFormat {
  const i = sameYear ? 0 : 1;
  return (dayFormats[i] ??= new Intl.DateTimeFormat(undefined, {
    day: 'numeric',
    month: 'short',
    ...(sameYear ? {} : { year: 'numeric' }),
  }));
}

/** "?" without a name, else the first letters of the first and last words. */
export function initials(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  const first = [...words[0]][0] ?? '';
  const last = words.length >= 2 ? ([...words[words.length - 1]][0] ?? '') : '';
  return (first + last).toUpperCase();
}

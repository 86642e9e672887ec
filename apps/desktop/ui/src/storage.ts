// Web storage that never throws: failures read as nothing and writes are dropped.
// Local storage is shared by the program's windows and kept between runs;
// session storage is this window's own, kept across reloads of its page
// while the program runs.

type Area = 'local' | 'session';

function area(which: Area): Storage {
  return which === 'local' ? window.localStorage : window.sessionStorage;
}

export function readKey(key: string, which: Area = 'local'): string | null {
  try {
    return area(which).getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string, which: Area = 'local'): void {
  try {
    area(which).setItem(key, value);
  } catch {
    // Storage may be full or switched off; the page works without it.
  }
}

export function removeKey(key: string, which: Area = 'local'): void {
  try {
    area(which).removeItem(key);
  } catch {
    // As above.
  }
}

// The start repository's first history page and its open, and the home
// folder, asked for when the page's script starts, before its first render:
// the backend answers while the page draws, instead of after. Only a window
// whose address names its repository (`?repo=`, the resolved path) reads that
// repository ahead; its first open takes these replies once.
import { api } from '../api';
import { isMac } from '../platform';
import type { LogPage, RepoInfo } from '../types';
import { windowPart } from '../windowState';
import { getState, set } from '../store';

/** How long a window waits for its start repository's open before it draws without it. */
const DRAW_BOUND_MS = 200;

/**
 * The faces the window's first rows are drawn with. The page's document
 * loads them only once its script has run; rows styled before they are in
 * are styled with the system's fallback faces (a slow lookup for each font
 * size and weight), then laid out and drawn again once they arrive.
 */
const FIRST_FACES = ["13px 'Geist Variable'", "12px 'Intel One Mono'"];
/** How long the first rows wait for those faces before they are drawn without them. */
const FACES_BOUND_MS = 150;

interface StartReads {
  path: string;
  open: Promise<RepoInfo>;
  page: Promise<LogPage>;
  /** Settles once the first rows' faces are loaded, or after a bound (null: nothing to wait for). */
  faces: Promise<void> | null;
  /** The page once it has arrived. */
  pageRead?: LogPage;
}

const ahead = windowPart(() => ({ reads: null as StartReads | null, home: null as Promise<string> | null }));

/**
 * Asks, for a window with `?repo=`, for that repository's first `limit` rows
 * and its open, then for the home folder.
 */
export function readStartAhead(limit: number, search = window.location.search): void {
  const a = ahead();
  const path = new URLSearchParams(search).get('repo');
  if (path && !a.reads) {
    // The first rows are what the window waits for: their page is asked for
    // first, so that its reply is not queued behind the others'.
    const page = api.logPage(path, 0, limit);
    const open = api.openRepo(path);
    const r: StartReads = { path, open, page, faces: loadFaces() };
    // Their failures are the open's to say, once it takes them.
    open.catch(() => {});
    page.then(
      (p) => (r.pageRead = p),
      () => {},
    );
    a.reads = r;
    // The window is drawn with the repository: an empty one first would be
    // drawn again at once, in the time the rows wait for. An open that takes
    // longer than a moment draws the window without it meanwhile.
    set({ drawn: 'none' });
    setTimeout(() => {
      if (getState().drawn === 'none') set({ drawn: 'all' });
    }, DRAW_BOUND_MS);
  }
  if (!isMac() && !a.home) {
    a.home = api.resolveLocation('~');
    a.home.catch(() => {});
  }
}

/** Starts loading the first rows' faces; null where the page can't load faces itself. */
function loadFaces(): Promise<void> | null {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts || typeof fonts.load !== 'function') return null;
  const loaded = Promise.all(FIRST_FACES.map((f) => fonts.load(f))).then(
    () => {},
    () => {},
  );
  return Promise.race([loaded, new Promise<void>((resolve) => setTimeout(resolve, FACES_BOUND_MS))]);
}

/**
 * What was read ahead for `path`, once; any later open asks itself.
 * `arrived` gives the page when it is already here, so that the repository
 * and its first rows are drawn together.
 */
export function takeStartReads(
  path: string,
): {
  open: Promise<RepoInfo>;
  page: Promise<LogPage>;
  faces: Promise<void> | null;
  arrived: () => LogPage | undefined;
} | null {
  const a = ahead();
  const r = a.reads;
  a.reads = null;
  return r && r.path === path ? { open: r.open, page: r.page, faces: r.faces, arrived: () => r.pageRead } : null;
}

/** The home folder's read started with the page's script, once (null: none). */
export function takeHomeRead(): Promise<string> | null {
  const a = ahead();
  const h = a.home;
  a.home = null;
  return h;
}

// What the views hand to the window, the menu, the keys and the commit menu.
// The page builds one registry at start (see wiring.tsx) and puts it in place
// before anything draws; until then every pane is empty and every view's
// command is missing (menus show those disabled).
import type { ReactNode } from 'react';
import type { Tab } from './store';

/** A menu command's work; it gets the open repository's folder ('' with none). */
export type MenuAction = (repo: string) => void;

export interface Panes {
  sidebar: () => ReactNode;
  /** Above the view tabs. */
  head: () => ReactNode;
  /** Views that stay mounted while hidden; they are told whether they are shown. */
  kept: Partial<Record<Tab, (active: boolean) => ReactNode>>;
  inspector: () => ReactNode;
}

/** The commit menu's operations; `label` is the text notices use for the revision. */
export interface CommitActions {
  merge: ((rev: string, label: string) => void) | null;
  rebaseOnto: ((onto: string, label: string) => void) | null;
  cherryPick: ((oid: string, short: string) => void) | null;
  revert: ((oid: string, short: string) => void) | null;
  publishTag: ((name: string) => void) | null;
  removeTag: ((name: string) => void) | null;
}

export interface Registry {
  panes: Panes;
  /** The menu ids whose work belongs to a view (the menu table carries the others). */
  menu: Partial<Record<string, MenuAction>>;
  keys: {
    /** Cmd/Ctrl+Enter in Changes. */
    submitCommit: (() => void) | null;
    /** An arrow key in History while only matches are listed; false: not handled. */
    stepMatch: ((dir: 1 | -1) => boolean) | null;
  };
  commit: CommitActions;
  page: {
    /** Runs the find bar's search again after a refresh. */
    rerunSearch: (() => Promise<void>) | null;
    startupUpdateCheck: (() => Promise<void>) | null;
  };
}

export function emptyRegistry(): Registry {
  return {
    panes: { sidebar: () => null, head: () => null, kept: {}, inspector: () => null },
    menu: {},
    keys: { submitCommit: null, stepMatch: null },
    commit: { merge: null, rebaseOnto: null, cherryPick: null, revert: null, publishTag: null, removeTag: null },
    page: { rerunSearch: null, startupUpdateCheck: null },
  };
}

let current: Registry = emptyRegistry();

/** The registry in place. */
export function registry(): Registry {
  return current;
}

/** Puts a registry in place (the page at start; tests with the parts they need). */
export function installRegistry(r: Registry): void {
  current = r;
}

// Hands the Changes view, the toolbar, the operation banner and their
// commands to the window chrome and the menu table.
import type { ReactNode } from 'react';
import { panes } from '../chrome/Window';
import { keyHooks, setMenuAction } from '../commands/menu';
import { Toolbar } from '../toolbar/Toolbar';
import { fetchRemote, pullBranch, pushBranch } from '../toolbar/remote';
import { OperationBanner } from '../ops/OperationBanner';
import { ChangesView } from './ChangesView';
import { submitCommit } from './actions';

panes.views.changes = () => <ChangesView active />;

// The head of the main column, above the view tabs: the toolbar and the
// operation banner. The chrome draws it where it has a place for it.
(panes as { head?: () => ReactNode }).head = () => (
  <>
    <Toolbar />
    <OperationBanner />
  </>
);

setMenuAction('commit', () => submitCommit());
setMenuAction('fetch', () => void fetchRemote());
setMenuAction('pull', () => void pullBranch());
setMenuAction('push', () => void pushBranch());
keyHooks.submitCommit = submitCommit;

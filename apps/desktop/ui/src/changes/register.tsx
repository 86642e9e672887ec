// Hands the Changes view, the toolbar, the operation banner and their
// commands to the window chrome and the menu table.
import { panes } from '../chrome/Window';
import { keyHooks, setMenuAction } from '../commands/menu';
import { Toolbar } from '../toolbar/Toolbar';
import { fetchRemote, pullBranch, pushBranch } from '../toolbar/remote';
import { OperationBanner } from '../ops/OperationBanner';
import { cherryPickOnto, mergeInto, rebaseCurrentOnto, revertCommit } from '../ops/operations';
import { commitActions } from '../history/commitMenu';
import { ChangesView } from './ChangesView';
import { submitCommit } from './actions';

panes.views.changes = () => <ChangesView active />;

// The head of the main column, above the view tabs: the toolbar and the
// operation banner.
panes.head = () => (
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

// The history's commit menu starts the operations.
commitActions.merge = (rev, label) => void mergeInto(rev, label);
commitActions.rebaseOnto = (onto, label) => void rebaseCurrentOnto(onto, label);
commitActions.cherryPick = (oid) => void cherryPickOnto(oid);
commitActions.revert = (oid) => void revertCommit(oid);

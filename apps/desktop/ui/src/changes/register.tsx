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
import { useApp } from '../store';
import { submitCommit } from './actions';

// Kept mounted while another view shows, so the selected file and the diff's
// place survive a tab switch; a new repository starts it afresh.
function KeptChanges({ active }: { active: boolean }) {
  const repo = useApp((s) => s.repo?.path ?? '');
  return <ChangesView key={repo} active={active} />;
}
panes.kept = { ...panes.kept, changes: (active) => <KeptChanges active={active} /> };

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

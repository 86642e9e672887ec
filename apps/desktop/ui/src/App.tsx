// The root view: starts the page once and draws the shared layers.
import { useEffect } from 'react';
import { useApp } from './store';
import { startPage } from './frame';
import { IconSprite } from './ui/Icon';
import { ContextMenu } from './ui/ContextMenu';
import { ToastStack } from './ui/ToastStack';
import { ConfirmDialog } from './ui/ConfirmDialog';
import { AppearanceSheet } from './AppearanceSheet';
import { displayPath } from './format';
import { Toolbar } from './toolbar/Toolbar';
import { OperationBanner } from './ops/OperationBanner';
import { ContinueSheet } from './ops/ContinueSheet';
import { RebaseSheet } from './ops/RebaseSheet';
import { ChangesView } from './changes/ChangesView';

export function App() {
  const booted = useApp((s) => s.booted);
  const repo = useApp((s) => s.repo);
  const sheet = useApp((s) => s.sheet);
  const tab = useApp((s) => s.tab);

  useEffect(() => {
    void startPage();
  }, []);

  return (
    <div className="app">
      <IconSprite />
      <main className="main" aria-busy={!booted}>
        {repo ? (
          <>
            <Toolbar />
            <OperationBanner />
            {tab === 'changes' ? (
              <ChangesView active />
            ) : (
              <div className="repo-head">
                <h1>{repo.name}</h1>
                <span className="mono">{displayPath(repo.path)}</span>
              </div>
            )}
          </>
        ) : booted ? (
          <div className="empty">No repository is open.</div>
        ) : null}
      </main>
      {sheet === 'appearance' ? <AppearanceSheet /> : null}
      <ContinueSheet />
      <RebaseSheet />
      <ConfirmDialog />
      <ContextMenu />
      <ToastStack />
    </div>
  );
}

// The root view: puts the views' registry in place, reads the layout, starts
// the page once, and draws the window with its layers.
import { useLayoutEffect, useState } from 'react';
import { useApp } from './store';
import { installRegistry } from './registry';
import { pageRegistry } from './wiring';
import { startPage } from './page/boot';
import { ContextMenu } from './ui/ContextMenu';
import { ToastStack } from './ui/ToastStack';
import { undoEntry } from './page/undo';
import { ConfirmDialog } from './ui/ConfirmDialog';
import { AppearanceSheet } from './AppearanceSheet';
import { Window } from './chrome/Window';
import { loadLayout } from './chrome/layout';
import { installKeyboard } from './commands/menu';
import { installMenuState } from './commands/menuState';
import { installDrafts } from './changes/drafts';
import { OpenLocationSheet } from './open/OpenLocationSheet';
import { SettingsSheet } from './settings/SettingsSheet';
import { installSelectionFollowing } from './history/selection';
import { FileSheet } from './history/FileSheet';
import { ContinueSheet } from './ops/ContinueSheet';
import { RebaseSheet } from './ops/RebaseSheet';
import { RefSheets } from './sidebar/RefSheets';
import { WorktreeSheets } from './worktrees/WorktreeSheets';
import { CommandPalette } from './palette/CommandPalette';

const wire = () => installRegistry(pageRegistry());

export function App() {
  // Before anything draws: the window's panes come from the registry.
  useState(wire);
  const sheet = useApp((s) => s.sheet);

  // In the first commit, before anything is painted: the start repository's
  // open is taken as soon as it answers.
  useLayoutEffect(() => {
    loadLayout();
    // Keeps the selection on its commit while the page runs.
    const offHistory = installSelectionFollowing();
    const offDrafts = installDrafts();
    void startPage();
    const offKeys = installKeyboard();
    const offMenu = installMenuState();
    return () => {
      offMenu();
      offKeys();
      offHistory();
      offDrafts();
    };
  }, []);

  return (
    <>
      <Window />
      {sheet === 'open' ? <OpenLocationSheet /> : null}
      {sheet === 'settings' ? <SettingsSheet /> : null}
      {sheet === 'appearance' ? <AppearanceSheet /> : null}
      <FileSheet />
      <ContinueSheet />
      <RebaseSheet />
      <RefSheets />
      <WorktreeSheets />
      <CommandPalette />
      <ConfirmDialog />
      <ContextMenu />
      <ToastStack onUndo={undoEntry} />
    </>
  );
}

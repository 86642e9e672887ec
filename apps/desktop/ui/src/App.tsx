// The root view: reads the layout, starts the page once, and draws the window with its layers.
import { useEffect } from 'react';
import { useApp } from './store';
import { startPage } from './frame';
import { IconSprite } from './ui/Icon';
import { ContextMenu } from './ui/ContextMenu';
import { ToastStack } from './ui/ToastStack';
import { ConfirmDialog } from './ui/ConfirmDialog';
import { AppearanceSheet } from './AppearanceSheet';
import { Window } from './chrome/Window';
import { loadLayout } from './chrome/layout';
import { installKeyboard } from './commands/menu';
import { OpenLocationSheet } from './open/OpenLocationSheet';
import { SettingsSheet } from './settings/SettingsSheet';
import './settings/updates';
import { installHistory } from './history/mount';
import { FileSheet } from './history/FileSheet';
import { ContinueSheet } from './ops/ContinueSheet';
import { RebaseSheet } from './ops/RebaseSheet';
import './changes/register';
import { RefSheets } from './sidebar/register';
import { WorktreeSheets } from './worktrees/register';
import { CommandPalette } from './palette/register';

export function App() {
  const sheet = useApp((s) => s.sheet);

  useEffect(() => {
    loadLayout();
    const offHistory = installHistory();
    void startPage();
    const offKeys = installKeyboard();
    return () => {
      offKeys();
      offHistory();
    };
  }, []);

  return (
    <>
      <IconSprite />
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
      <ToastStack />
    </>
  );
}

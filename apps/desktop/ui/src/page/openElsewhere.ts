// Opening a folder outside this window: in a new window, in Terminal, in the
// file manager.
import { api } from '../api';
import { showError } from '../ui/toasts';
import { systemWords } from '../platform';

async function oneCommand(prefix: string, run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (e) {
    showError(prefix, e);
  }
}

export const openInNewWindow = (path: string, name: string) =>
  oneCommand(`Couldn't open ${name} in a new window.`, () => api.openWindow(path));
export const openTerminalAt = (path: string) =>
  oneCommand(`Couldn't open Terminal at ${path}.`, () => api.openInTerminal(path));
export const showInFinder = (path: string) =>
  oneCommand(`Couldn't show ${path} in ${systemWords().fileManager}.`, () => api.revealInFinder(path));

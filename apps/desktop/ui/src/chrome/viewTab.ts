// Which of the views the window shows.
import { set, type Tab } from '../store';

export function setTab(tab: Tab): void {
  set({ tab });
}

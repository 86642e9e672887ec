import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { openRepository } from '../page/repository';
import { getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { cycleTabs } from '../chrome/repoTabs';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { Change } from '../types';
import { installDrafts } from './drafts';
import { runCommit } from './actions';
import { freshWindow } from '../windowState';

const staged: Change = { path: 'a.txt', oldPath: null, kind: 'modified', side: 'staged', additions: 1, deletions: 0 };
let fake: FakeBackend;
let off: () => void;
const shown = () => ({ repo: getState().repo?.path, draft: getState().draft, amend: getState().amend });

beforeEach(async () => {
  sessionStorage.clear();
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install()).reply('status', [staged]).reply('commit', 'c'.repeat(40));
  off = installDrafts();
  await openRepository('/alpha');
  await openRepository('/beta');
  await openRepository('/alpha');
});

afterEach(() => off());

/** A reload of the page: the state and the module's memory go, the window's session storage stays. */
async function reload(path: string): Promise<void> {
  off();
  freshWindow();
  resetHistory(null);
  off = installDrafts();
  await openRepository(path);
}

describe('commit drafts per repository', () => {
  it('keeps each repository its own message and amend toggle across tab switches and a reload', async () => {
    set({ draft: 'draft message X\n\nthe body, line two' });
    await cycleTabs(1);
    expect(shown()).toEqual({ repo: '/beta', draft: '', amend: false });
    set({ draft: 'beta work', amend: true });
    await cycleTabs(-1);
    expect(shown()).toEqual({ repo: '/alpha', draft: 'draft message X\n\nthe body, line two', amend: false });
    await reload('/beta');
    expect(shown()).toEqual({ repo: '/beta', draft: 'beta work', amend: true });
    await openRepository('/alpha');
    expect(shown()).toEqual({ repo: '/alpha', draft: 'draft message X\n\nthe body, line two', amend: false });
  });

  it.each([
    ['cleared by the user', () => set({ draft: '' })],
    ['committed', () => runCommit(getState().draft, false, false)],
  ])('drops a draft once %s', async (_, drop) => {
    set({ draft: 'gone soon' });
    await drop();
    await settle(40);
    await cycleTabs(1);
    await cycleTabs(-1);
    expect(shown()).toEqual({ repo: '/alpha', draft: '', amend: false });
    await reload('/alpha');
    expect(shown()).toEqual({ repo: '/alpha', draft: '', amend: false });
  });

  it('drops the committed draft when the tab moved on before the commit answered', async () => {
    fake.defer('commit');
    set({ draft: 'slow commit' });
    const commit = runCommit('slow commit', false, false);
    const call = await fake.next('commit');
    await cycleTabs(1);
    set({ draft: 'beta stays' });
    call.resolve('d'.repeat(40));
    await commit;
    await cycleTabs(-1);
    expect(shown()).toEqual({ repo: '/alpha', draft: '', amend: false });
    await cycleTabs(1);
    expect(shown()).toEqual({ repo: '/beta', draft: 'beta stays', amend: false });
  });
});

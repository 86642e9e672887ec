import { beforeEach, expect, it, vi } from 'vitest';
import { startPage } from './page/boot';
import { openRepository } from './page/repository';
import { getState } from './store';
import { resetHistory } from './history/cache';
import { FakeBackend, scriptRepositories } from './test/fakeBackend';
import { freshWindow } from './windowState';

let fake: FakeBackend;

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install());
});

it("tells of a repository too big to watch when it is the open one, and of no other", async () => {
  await startPage();
  await openRepository('/r');
  const text = (name: string) =>
    `Too many folders to watch in ${name}: changes made outside show when you refresh. Raise fs.inotify.max_user_watches to watch it all.`;
  fake.emit('watch-notice', { location: '/elsewhere', text: text('elsewhere') });
  fake.emit('watch-notice', { location: getState().repo?.path, text: text('r') });
  await vi.waitFor(() => expect(getState().toasts.map((t) => [t.kind, t.text])).toEqual([['info', text('r')]]));
});

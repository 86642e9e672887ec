import { beforeEach, describe, expect, it } from 'vitest';
import { commitMenuItems } from './history/commitMenu';
import { installRegistry, registry } from './registry';
import { pageRegistry } from './wiring';
import { set } from './store';
import { FakeBackend, logRow, repoInfo, settle } from './test/fakeBackend';
import { freshWindow } from './windowState';

let fake: FakeBackend;

beforeEach(() => {
  installRegistry(pageRegistry());
  freshWindow();
  fake = new FakeBackend().install();
  for (const cmd of ['merge', 'rebase_onto', 'cherry_pick', 'revert'])
    fake.reply(cmd, () => ({ status: 'done', state: null, undo: null }));
  set({ repo: repoInfo('/r') });
});

describe('the commit menu starts the operations', () => {
  const row = { ...logRow(3), oid: 'b'.repeat(40), short: 'bbbbbbb', refs: [] };
  const cases = [
    { item: /^Merge bbbbbbb into/, cmd: 'merge', arg: 'b'.repeat(40) },
    { item: /^Rebase .* onto bbbbbbb/, cmd: 'rebase_onto', arg: 'b'.repeat(40) },
    { item: /^Cherry-pick/, cmd: 'cherry_pick', arg: 'b'.repeat(40) },
    { item: /^Revert/, cmd: 'revert', arg: 'b'.repeat(40) },
  ];
  it.each(cases)('$cmd', async ({ item, cmd, arg }) => {
    const a = registry().commit;
    expect(a.merge && a.rebaseOnto && a.cherryPick && a.revert).toBeTruthy();
    const items = commitMenuItems(row).flatMap((m) => ('run' in m ? [m] : []));
    const entry = items.find((m) => item.test(m.label));
    expect(entry, items.map((m) => m.label).join(' | ')).toBeDefined();
    expect(entry!.disabled).toBeFalsy();
    entry!.run();
    await settle(10);
    const sent = fake.callsOf(cmd);
    expect(sent).toHaveLength(1);
    expect(Object.values(sent[0])).toContain(arg);
    expect(sent[0].repo).toBe('/r');
  });
});

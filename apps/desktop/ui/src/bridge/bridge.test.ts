import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installShell, keysArrived, type Shell } from './bridge';

// A shell that has handed the page `sent` key presses, of which `keys` arrived.
function shellWith(sent: number): Shell & { keys: number } {
  const s = {
    label: 'main',
    keys: 0,
    invoke: (cmd: string) => (cmd === 'plugin:window|keys_sent' ? Promise.resolve(sent) : Promise.reject(new Error(cmd))),
  };
  installShell(s);
  return s;
}

describe('waiting for keys that trail a click', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  it('waits while the keys keep coming, even past seconds', async () => {
    const s = shellWith(20);
    let done = false;
    void keysArrived().then(() => (done = true));
    // One key every 400 ms: 8 s in all, never a pause as long as the stall.
    for (let i = 0; i < 19; i += 1) {
      await vi.advanceTimersByTimeAsync(400);
      s.keys += 1;
      expect(done).toBe(false);
    }
    s.keys += 1;
    await vi.advanceTimersByTimeAsync(20);
    expect(done).toBe(true);
  });

  it('gives up once no key has come for the stall, or at the bound', async () => {
    const stalled = shellWith(5);
    let done = false;
    void keysArrived(1500, 15000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1400);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(done).toBe(true);
    expect(stalled.keys).toBe(0);

    const trickle = shellWith(1000);
    done = false;
    void keysArrived(1500, 3000).then(() => (done = true));
    for (let i = 0; i < 40 && !done; i += 1) {
      await vi.advanceTimersByTimeAsync(100);
      trickle.keys += 1;
    }
    expect(done).toBe(true);
    expect(trickle.keys).toBeLessThan(40);
  });
});

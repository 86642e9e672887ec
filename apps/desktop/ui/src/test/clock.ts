// A fake clock for tests of delays and debounces that also type or click.
import { vi } from 'vitest';
import userEvent from '@testing-library/user-event';

/**
 * Fakes the timers and returns a user whose pauses between keys move the
 * fake clock on. Testing Library drains its own zero-delay timeout after
 * each event, advancing fake timers only when it sees a `jest` global: one is
 * put in place for the test (the setup's afterEach takes it away again).
 */
export function fakeClock() {
  vi.useFakeTimers();
  const advance = (ms: number) => void vi.advanceTimersByTime(ms);
  vi.stubGlobal('jest', { advanceTimersByTime: advance });
  return userEvent.setup({ advanceTimers: advance });
}

import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { WAIT_MS } from './limits';
import { setFrameWait } from '../page/frame';
// The history puts its reads in place for the page as it loads (main.tsx loads it in the app).
import '../history/cache';

// findBy… and waitFor poll for their state; the bound only catches a hang.
configure({ asyncUtilTimeout: WAIT_MS });

// jsdom draws nothing: the wait for the history's first frame is a turn of
// the microtask queue, so tests step through an open with their own clock.
setFrameWait(() => Promise.resolve());

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

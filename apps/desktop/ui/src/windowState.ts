// The window's state beside the store. A module that keeps something for as
// long as the window lives (a timer, the calls under way, what was read ahead,
// answers it remembers) declares it as a part; the window holds every part,
// each made from its start value when first used. A fresh window (the next
// case of a test) starts the store and every part again.
import { initialState, store } from './store';

interface Part<T> {
  make: () => T;
  /** Stops what a part's value still runs (its timers). */
  drop?: (value: T) => void;
}

let made = new Map<Part<unknown>, unknown>();

/** Declares a part of the window's state; the returned function gives this window's value. */
export function windowPart<T>(make: () => T, drop?: (value: T) => void): () => T {
  const part = { make, drop } as Part<unknown>;
  return () => {
    if (!made.has(part)) made.set(part, make());
    return made.get(part) as T;
  };
}

/** Starts the window afresh: the store at its start values, every part made anew when next used. */
export function freshWindow(): void {
  const old = made;
  made = new Map();
  for (const [part, value] of old) part.drop?.(value);
  store.setState(initialState(), true);
}

// Colour schemes: the stored choice, following the system, applied before the first render.
import { getState, set, type Scheme } from './store';
import { readKey, writeKey } from './storage';

export const SCHEMES: { id: Scheme; name: string; note: string }[] = [
  { id: 'vand', name: 'Vand', note: 'Deep water and teal, the Corvalent look' },
  { id: 'light', name: 'Light', note: 'White and neutral greys, teal only for actions' },
  { id: 'dark', name: 'Dark', note: 'Neutral dark greys, teal only for actions' },
  { id: 'greyscale', name: 'Greyscale', note: 'Plain greys; only added and removed lines keep colour' },
];

const SCHEME_KEY = 'corvalent-scheme';
const FOLLOW_KEY = 'corvalent-follow-os';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function isScheme(v: string | null): v is Scheme {
  return SCHEMES.some((s) => s.id === v);
}

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

export function systemAppearance(): Scheme {
  return darkQuery()?.matches ? 'dark' : 'light';
}

export function applyScheme(scheme: Scheme, follow: boolean): void {
  document.documentElement.dataset.theme = scheme;
  writeKey(SCHEME_KEY, scheme);
  writeKey(FOLLOW_KEY, String(follow));
  set({ scheme, followOS: follow });
}

export function setScheme(scheme: Scheme): void {
  applyScheme(scheme, false);
}

export function setFollowOS(on: boolean): void {
  applyScheme(on ? systemAppearance() : getState().scheme, on);
}

let stopListening: (() => void) | null = null;

export function initTheme(): void {
  const stored = readKey(SCHEME_KEY);
  const follow = readKey(FOLLOW_KEY) !== 'false';
  applyScheme(follow || !isScheme(stored) ? systemAppearance() : stored, follow);
  stopListening?.();
  const query = darkQuery();
  if (!query) return;
  const onChange = () => {
    if (getState().followOS) applyScheme(systemAppearance(), true);
  };
  query.addEventListener('change', onChange);
  stopListening = () => query.removeEventListener('change', onChange);
}

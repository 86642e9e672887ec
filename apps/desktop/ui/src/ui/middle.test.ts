import { describe, expect, it } from 'vitest';
import { cutMiddle, fitMiddle } from './middle';

const tabs = Array.from({ length: 19 }, (_, i) => `project-with-a-longer-name-${String(i + 1).padStart(2, '0')}`);
const PATH = '/tmp/corvalent-e2e-abc/work/projects/alpha';

describe('cutting names in the middle', () => {
  it.each([
    ['fits: unchanged', 'alpha', 5, {}, 'alpha'],
    ['an even cut keeps both ends', 'feature/login-page', 10, {}, 'feat…-page'],
    ['one character: the ellipsis', 'alpha', 1, {}, '…'],
    ['a pair of surrogates is one character', '😀😀😀😀😀', 3, {}, '😀…😀'],
    ['numbered siblings keep their numbers', tabs[3], 10, { siblings: tabs }, 'proj…me-04'],
    ['and still in a few characters', tabs[12], 6, { siblings: tabs }, 'pr…-13'],
    ['a long differing end reaches back to where it differs', 'alpha-service-frontend', 12, { siblings: ['alpha-service-backend'] }, 'alp…frontend'],
    ['names that differ at the start keep the even cut', 'a-common-suffix-long', 8, { siblings: ['b-common-suffix-long'] }, 'a-c…long'],
    ['a branch beside its upstream', 'origin/main', 8, { siblings: ['main', 'origin/main'] }, 'ori…main'],
    ['a path keeps its last folders whole', PATH, 20, { path: true }, '/tmp…/projects/alpha'],
    ['a short room keeps the last folder', PATH, 8, { path: true }, '/…/alpha'],
    ['a last folder longer than the room: an even cut', '/a/averyveryverylongname', 8, { path: true }, '/a/…name'],
    ['no room for the start: the last folder alone', '/tmp/corvalent-e2e-abc/work', 6, { path: true }, '…/work'],
  ])('%s', (_, text, max, opts, want) => {
    const got = cutMiddle(text, max, opts);
    expect(got).toBe(want);
    expect(Array.from(got).length).toBeLessThanOrEqual(max);
  });

  it('sibling names cut to the same room stay apart', () => {
    for (const max of [6, 8, 12]) expect(new Set(tabs.map((t) => cutMiddle(t, max, { siblings: tabs }))).size).toBe(tabs.length);
  });

  it('fits the longest cut that the measure allows', () => {
    const width = (s: string) => Array.from(s).length * 7;
    expect(fitMiddle('alpha', (s) => width(s) <= 40)).toBe('alpha');
    expect(fitMiddle(tabs[0], (s) => width(s) <= 70, { siblings: tabs })).toBe(cutMiddle(tabs[0], 10, { siblings: tabs }));
    expect(fitMiddle(tabs[0], () => false)).toBe('…');
  });
});

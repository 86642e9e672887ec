import { beforeEach, describe, expect, it } from 'vitest';
import {
  ensureHistoryRange,
  ensureHistoryRows,
  historyCache,
  reloadHistory,
  resetHistory,
} from './cache';
import { FakeBackend, logRow, settle } from '../test/fakeBackend';
import { getState } from '../store';
import { freshWindow } from '../windowState';

let fake: FakeBackend;

/** Answers the oldest held `log_page` call with the rows it asks for, from a log of `total`. */
async function answer(total = 2000, maxLanes = 3) {
  const d = await fake.next('log_page');
  const offset = Number(d.args.offset);
  const end = Math.min(total, offset + Number(d.args.limit));
  d.resolve({
    total,
    offset,
    maxLanes,
    rows: Array.from({ length: Math.max(0, end - offset) }, (_, i) => logRow(offset + i)),
  });
  await settle();
}

const offsets = () => fake.callsOf('log_page').map((a) => `${a.repo}@${a.offset}`);
const rowKeys = () => [...historyCache().rows.keys()];
const pagesHeld = () => [...new Set(rowKeys().map((i) => Math.floor(i / 200)))].sort((a, b) => a - b);

beforeEach(() => {
  freshWindow();
  fake = new FakeBackend().install().defer('log_page');
  resetHistory(null);
  fake.clearCalls();
});

describe('history pages', () => {
  const cases: {
    name: string;
    run: () => Promise<void>;
    requests: string[];
    pages?: number[];
  }[] = [
    {
      name: 'opening loads page 0 only',
      run: async () => {
        resetHistory('/a');
        await answer();
      },
      requests: ['/a@0'],
      pages: [0],
    },
    {
      name: 'rows 390-420 load pages 1 and 2, once each while loading',
      run: async () => {
        resetHistory('/a');
        await answer();
        ensureHistoryRange(390, 420);
        ensureHistoryRange(390, 420);
        ensureHistoryRows([399, 400, 401]);
        await answer();
        await answer();
        ensureHistoryRange(390, 420);
      },
      requests: ['/a@0', '/a@200', '/a@400'],
      pages: [0, 1, 2],
    },
    {
      name: 'an empty range loads the page holding its start',
      run: async () => {
        resetHistory('/a');
        await answer();
        ensureHistoryRange(600, 600);
        await answer();
      },
      requests: ['/a@0', '/a@600'],
      pages: [0, 3],
    },
    {
      name: 'switching repositories drops the old page in flight',
      run: async () => {
        resetHistory('/a');
        await answer();
        ensureHistoryRange(600, 640);
        resetHistory('/b');
        await answer(); // page 3 of /a arrives late
        await answer(50); // page 0 of /b
      },
      requests: ['/a@0', '/a@600', '/b@0'],
      pages: [0],
    },
    {
      name: 'a reload re-reads the visible pages only and drops the rest',
      run: async () => {
        resetHistory('/a');
        await answer();
        ensureHistoryRange(1000, 1040);
        await answer();
        const reload = reloadHistory();
        await answer();
        await reload;
      },
      requests: ['/a@0', '/a@1000', '/a@1000'],
      pages: [5],
    },
    {
      name: 'a reload makes pages still loading void',
      run: async () => {
        resetHistory('/a');
        await answer();
        ensureHistoryRange(1000, 1040);
        const reload = reloadHistory();
        await answer(); // the earlier load of page 5: dropped
        expect(historyCache().rows.has(1000)).toBe(false);
        await answer(); // the reload's page 5
        await reload;
      },
      requests: ['/a@0', '/a@1000', '/a@1000'],
      pages: [5],
    },
    {
      name: 'a page that failed is asked for again',
      run: async () => {
        resetHistory('/a');
        (await fake.next('log_page')).reject({ code: 'git', message: 'bad object' });
        await settle();
        expect(getState().toasts.map((t) => t.text)).toEqual(["Couldn't read the history. bad object"]);
        ensureHistoryRange(0, 40);
        await answer();
      },
      requests: ['/a@0', '/a@0'],
      pages: [0],
    },
    {
      name: 'after a failed reload, a page that was in flight is asked for again',
      run: async () => {
        resetHistory('/a');
        await answer();
        ensureHistoryRows([450]); // page 2 in flight
        ensureHistoryRange(0, 40);
        const reload = reloadHistory();
        await fake.next('log_page'); // page 2, dropped whenever it comes
        (await fake.next('log_page')).reject({ code: 'git', message: 'gone' });
        await reload;
        ensureHistoryRows([450]);
        await answer();
      },
      requests: ['/a@0', '/a@400', '/a@0', '/a@400'],
      pages: [0, 2],
    },
    {
      name: 'without a repository nothing is read',
      run: async () => {
        ensureHistoryRange(0, 200);
        await reloadHistory();
      },
      requests: [],
      pages: [],
    },
  ];

  it.each(cases)('$name', async ({ run, requests, pages }) => {
    await run();
    expect(offsets()).toEqual(requests);
    if (pages) expect(pagesHeld()).toEqual(pages);
  });

  it('stores rows under the reply offset, maps oids, and keeps at least one lane', async () => {
    resetHistory('/a');
    const d = await fake.next('log_page');
    d.resolve({ total: 2, offset: 0, maxLanes: 0, rows: [logRow(0), logRow(1)] });
    await settle();
    const c = historyCache();
    expect(c).toMatchObject({ repo: '/a', loaded: true, total: 2, maxLanes: 1, version: 1 });
    expect(c.byOid.get(logRow(1).oid)).toBe(1);
  });

  it('keeps the old cache when a reload fails', async () => {
    resetHistory('/a');
    await answer();
    const before = historyCache();
    const reload = reloadHistory();
    (await fake.next('log_page')).reject('lost');
    await reload;
    expect(historyCache()).toBe(before);
    expect(getState().toasts.at(-1)?.text).toBe("Couldn't read the history. lost");
  });

  it('publishes a reload one version above the cache it replaces', async () => {
    resetHistory('/a');
    await answer();
    const v = historyCache().version;
    const reload = reloadHistory();
    await answer();
    await reload;
    expect(historyCache().version).toBe(v + 1);
    expect(historyCache().loaded).toBe(true);
  });
});

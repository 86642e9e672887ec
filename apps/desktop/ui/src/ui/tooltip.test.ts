import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTooltips, placeTip, tipAllowed, TIP_DELAY_MS } from './tooltip';

/** Builds the body from markup through the parser, without a markup sink. */
const html = (markup: string) => {
  const parsed = new DOMParser().parseFromString(`<body>${markup}</body>`, 'text/html');
  document.body.replaceChildren(...[...parsed.body.childNodes].map((n) => document.adoptNode(n)));
};

describe('where a tooltip goes', () => {
  const menu = { left: 100, top: 100, width: 200, height: 150 };
  it.each([
    ['below the pointer', 50, 50, null, { left: 50, top: 70 }],
    ['above it near the bottom', 50, 590, null, { left: 50, top: 552 }],
    ['inside the window at the right', 780, 50, null, { left: 674, top: 70 }],
    ['beside an open menu, not over it', 150, 120, menu, { left: 306, top: 105 }],
    ['left of the menu with no room at its right', 700, 120, { ...menu, left: 600 }, { left: 474, top: 105 }],
    ['below the menu with no room at either side', 150, 120, { ...menu, left: 6, width: 788 }, { left: 150, top: 256 }],
  ])('%s', (_, x, y, avoid, want) => {
    expect(placeTip(x, y, 120, 30, 800, 600, avoid)).toEqual(want);
  });
});

describe('when a tooltip may show', () => {
  it.each([
    ['nothing open: any control', '<button id="t" title="x"></button>', true],
    ['a menu open: not a control under it', '<button id="t" title="x"></button><div role="menu"></div>', false],
    ['a menu open: its own item', '<div role="menu"><div id="t" role="menuitem" title="why"></div></div>', true],
    ['a dialog open: not a control behind it', '<button id="t" title="x"></button><div role="dialog"></div>', false],
    ['a dialog open: its own control', '<div role="dialog"><button id="t" title="x"></button></div>', true],
    ['two dialogs: not the lower one', '<div role="dialog"><button id="t" title="x"></button></div><div role="dialog"></div>', false],
    ['a dialog with a menu open: not the dialog', '<div role="dialog"><button id="t" title="x"></button></div><div role="menu"></div>', false],
  ])('%s', (_, markup, want) => {
    html(markup);
    expect(tipAllowed(document.getElementById('t')!)).toBe(want);
  });
});

describe('the tooltip box', () => {
  let stop: () => void;
  const tip = () => document.querySelector<HTMLElement>('.tooltip')!;
  const shown = () => (tip().hidden ? null : tip().textContent);
  const over = (el: Element) => {
    el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientX: 10, clientY: 10 }));
  };
  const move = (el: Element) => el.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: 12, clientY: 10 }));
  const wait = (ms = TIP_DELAY_MS) => vi.advanceTimersByTimeAsync(ms);

  beforeEach(() => {
    vi.useFakeTimers();
    html('<button id="b" title="Amend with 1 file (Ctrl+Enter)"><span>Amend with 1 file</span></button><span id="plain">x</span>');
    stop = installTooltips(document, TIP_DELAY_MS);
  });
  afterEach(() => stop());

  it('shows the title after a rest, and leaves with the pointer', async () => {
    over(document.querySelector('#b span')!);
    await wait(TIP_DELAY_MS - 1);
    expect(shown()).toBeNull();
    await wait(1);
    expect(shown()).toBe('Amend with 1 file (Ctrl+Enter)');
    over(document.getElementById('plain')!);
    expect(shown()).toBeNull();
  });

  it.each([
    ['its tooltip', (b: HTMLElement) => b.setAttribute('title', 'Commit (Ctrl+Enter)')],
    ['its text', (b: HTMLElement) => (b.firstElementChild!.textContent = 'Commit')],
  ])('leaves when the control changes %s, and shows the new one once the pointer moves', async (_, change) => {
    const b = document.getElementById('b')!;
    over(b);
    await wait();
    expect(shown()).not.toBeNull();
    change(b);
    await wait(0);
    expect(shown()).toBeNull();
    await wait();
    expect(shown()).toBeNull();
    move(b);
    await wait();
    expect(shown()).toBe(b.title);
  });

  it('leaves when a menu or a dialog opens over it, and is held back while one is open', async () => {
    const b = document.getElementById('b')!;
    over(b);
    await wait();
    const menu = document.createElement('div');
    menu.setAttribute('role', 'menu');
    document.body.appendChild(menu);
    await wait(0);
    expect(shown()).toBeNull();
    move(b);
    await wait();
    expect(shown()).toBeNull();
    expect(tip().dataset.held).toBe('Amend with 1 file (Ctrl+Enter)');
    menu.setAttribute('role', 'dialog');
    move(b);
    await wait();
    expect(shown()).toBeNull();
    menu.remove();
    move(b);
    await wait();
    expect(shown()).toBe('Amend with 1 file (Ctrl+Enter)');
    expect(tip().dataset.held).toBeUndefined();
  });

  it('a press or a key puts it away', async () => {
    const b = document.getElementById('b')!;
    for (const type of ['mousedown', 'keydown']) {
      move(b);
      over(b);
      await wait();
      expect(shown()).not.toBeNull();
      b.dispatchEvent(new Event(type, { bubbles: true }));
      expect(shown()).toBeNull();
      await wait();
      expect(shown()).toBeNull();
    }
  });
});

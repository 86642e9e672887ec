// The window as a Linux desktop has it: its buttons beside the page's own
// controls, the title bar's double click, the sizes of the page's area, no
// web-view menu, Ctrl+Q.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { pageOrigin } from './lib/steps.mjs';

/** Page coordinates of the middle of the element `css`. */
function middleOf(app, css) {
  return app.eval((c) => {
    const r = document.querySelector(c).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, css);
}

/** A point on the title bar with no control under it. */
function emptyTitleBarPoint(app) {
  return app.eval(() => {
    const r = document.querySelector('.titlebar').getBoundingClientRect();
    const y = Math.round(r.top + r.height / 2);
    for (let x = Math.round(r.left + r.width / 2); x < r.right; x += 8) {
      const e = document.elementFromPoint(x, y);
      if (e && e.closest('.titlebar') && !e.closest('button, input, a, [role="button"]')) return { x, y };
    }
    return null;
  });
}

function mouse(app, origin, { x, y }, ...clicks) {
  app.display.run('xdotool', ['mousemove', '--sync', String(origin.x + x), String(origin.y + y), ...clicks]);
}

const pageSize = (app) => app.eval(() => ({ w: window.innerWidth, h: window.innerHeight }));

journey('the window buttons, the title bar, the sizes and the menus of a Linux window', import.meta.url, async (j) => {
  const repo = j.repo('alpha');
  repo.commit('First', { 'a.txt': 'a\n' });
  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'alpha' });

  // The default size is the page's area.
  await app.waitFor(() => window.innerWidth === 1440 && window.innerHeight === 900, {
    message: 'a 1440 x 900 page',
  });
  let origin = await pageOrigin(app);

  // The sidebar toggle, right of the window buttons, toggles the sidebar.
  await app.find('button[aria-label="Hide the sidebar"]');
  mouse(app, origin, await middleOf(app, 'button[aria-label="Hide the sidebar"]'), 'click', '1');
  await app.find('button[aria-label="Show the sidebar"]');
  assert.deepEqual(await pageSize(app), { w: 1440, h: 900 }, 'the click toggled no maximise');
  mouse(app, origin, await middleOf(app, 'button[aria-label="Show the sidebar"]'), 'click', '1');
  await app.find('button[aria-label="Hide the sidebar"]');

  // A double click on the title bar maximises the window, another restores it.
  const bar = await emptyTitleBarPoint(app);
  assert.ok(bar, 'an empty spot on the title bar');
  mouse(app, origin, bar, 'click', '--repeat', '2', '--delay', '60', '1');
  await app.waitFor(() => window.innerWidth === screen.availWidth, { message: 'a maximised window' });
  origin = await pageOrigin(app);
  mouse(app, origin, await emptyTitleBarPoint(app), 'click', '--repeat', '2', '--delay', '60', '1');
  await app.waitFor(() => window.innerWidth === 1440, { message: 'the window restored' });
  origin = await pageOrigin(app);

  // Right clicks: on empty space the web view shows no menu of its own (it
  // would take the next click), in a text field its edit menu.
  await app.eval(() => {
    window.__menus = 0;
    document.addEventListener('contextmenu', () => (window.__menus += 1), true);
  });
  const shown = app.windows().length;
  mouse(app, origin, await emptyTitleBarPoint(app), 'click', '3');
  await app.waitFor(() => window.__menus === 1, { message: 'the first right click' });
  await app.keys('ctrl+k');
  const field = 'input.p-input';
  await app.find(field);
  mouse(app, origin, await middleOf(app, field), 'click', '3');
  await app.waitFor(() => window.__menus === 2, { message: 'the second right click reached the page' });
  const end = Date.now() + 10000;
  while (app.windows().length <= shown && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  assert.ok(app.windows().length > shown, "the text field's edit menu is open");
  await app.keys('Escape');

  // At the smallest size the page still has 960 x 600.
  app.display.run('xdotool', ['windowsize', origin.win, '300', '200']);
  await app.waitFor(() => window.innerWidth < 1440 && window.innerHeight < 900, { message: 'a smaller window' });
  await app.waitFor(() => window.innerWidth <= 960 && window.innerHeight <= 600, { message: 'the smallest window' });
  const small = await pageSize(app);
  assert.ok(small.w >= 960 && small.h >= 600, `the page at the minimum is ${small.w} x ${small.h}`);
});

journey('Ctrl+Q quits, and the windows come back at the next start', import.meta.url, async (j) => {
  const repo = j.repo('alpha');
  repo.commit('First', { 'a.txt': 'a\n' });
  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await app.keys('ctrl+q');
  const end = Date.now() + 10000;
  while (app.running() && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  assert.equal(app.running(), false, 'the program ended on Ctrl+Q');
  await app.stop();
  const again = await j.launch();
  await again.find('.toolbar .repo-name', { text: 'alpha' });
});

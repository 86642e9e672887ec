// What the page benchmarks share: the built page served on 127.0.0.1, a
// virtual display, and MiniBrowser driven through WebKitWebDriver.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('../../apps/desktop/ui/', import.meta.url));
const require = createRequire(join(ui, 'package.json'));
export const webdriver = require('selenium-webdriver');
export const dist = join(ui, 'dist');

const MINIBROWSER = [
  process.env.CORVALENT_MINIBROWSER,
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
].find((p) => p && existsSync(p));
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

const children = [];
function start(cmd, args, env = process.env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  return child;
}

/** Ends the display and the driver, newest first. */
export function stopAll() {
  for (const c of children.reverse()) c.kill();
  children.length = 0;
}

/** Serves dist/ (unknown paths get index.html); `pages` maps extra paths to HTML text. */
export function serve(pages = {}) {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('dist/ is missing: run npm run build in apps/desktop/ui');
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname in pages) {
        res.writeHead(200, { 'Content-Type': TYPES['.html'] });
        return res.end(pages[url.pathname]);
      }
      let path = normalize(join(dist, url.pathname));
      if (!path.startsWith(dist) || !existsSync(path) || url.pathname === '/') path = join(dist, 'index.html');
      res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
      res.end(readFileSync(path));
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

function xvfb() {
  return new Promise((resolve, reject) => {
    const child = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1440x900x24', '-nolisten', 'tcp']);
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

/** MiniBrowser on a virtual display of its own, driven through WebKitWebDriver. */
export async function miniBrowser() {
  if (!MINIBROWSER) throw new Error('MiniBrowser is missing: install webkit2gtk-driver');
  const display = await xvfb();
  const port = await freePort();
  start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { ...process.env, DISPLAY: `:${display}`, NO_AT_BRIDGE: '1' });
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return new webdriver.Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } })
    .build();
}

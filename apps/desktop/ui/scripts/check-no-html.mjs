// Fails when any source under src/ hands text to the DOM as markup.
// Everything the backend sends must reach the page as text.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../src', import.meta.url));
const banned = /dangerouslySetInnerHTML|innerHTML|outerHTML|insertAdjacentHTML|document\.write/;

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else if (/\.(ts|tsx|js|jsx|mjs)$/.test(name)) yield path;
  }
}

const found = [];
for (const path of files(root)) {
  readFileSync(path, 'utf8')
    .split('\n')
    .forEach((line, i) => {
      if (banned.test(line)) found.push(`${relative(root, path)}:${i + 1}: ${line.trim()}`);
    });
}
if (found.length) {
  console.error('Markup sinks are not allowed under src/ (render text instead):');
  for (const f of found) console.error('  ' + f);
  process.exit(1);
}

import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';

// The Latin faces the first window draws with are fetched beside the script,
// not once its first layout finds that it needs them.
function preloadFonts(): Plugin {
  const first = /^assets\/(geist-latin-wght|intel-one-mono-latin-(400|500))-normal-[\w-]+\.woff2$/;
  return {
    name: 'preload-fonts',
    transformIndexHtml: {
      order: 'post',
      handler: (_html, ctx) =>
        Object.keys(ctx.bundle ?? {})
          .filter((f) => first.test(f))
          .map((f) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${f}`, crossorigin: '' },
            injectTo: 'head' as const,
          })),
    },
  };
}

// How much slower than usual this machine runs the tests (cores and load,
// set by the test run); the limits below only catch a hang and grow with it.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const slowdown = Math.max(1, Number(env.CORVALENT_TEST_SLOWDOWN) || 1);

export default defineConfig({
  plugins: [react(), preloadFonts()],
  base: '/',
  // `npm run dev`: the address the development program loads the page from.
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The page is served from the program's asset table; no source maps there.
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Guards against a hang, never a measure of speed (that is what bench/ is for).
    testTimeout: 60_000 * slowdown,
    hookTimeout: 60_000 * slowdown,
    provide: { slowdown },
  },
});

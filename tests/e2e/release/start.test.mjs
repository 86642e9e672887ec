// The program as `scripts/run` builds it starts on a repository given at
// launch and shows its history. `scripts/test` runs this once against the
// release build (CORVALENT_E2E_PROGRAM) before the suite.
import assert from 'node:assert/strict';
import { journey } from '../lib/journey.mjs';

journey('the built program opens a repository given at launch and shows its history', import.meta.url, async (j) => {
  const repo = j.repo('alpha');
  repo.commit('Start the project', { 'README.md': '# alpha\n' });
  repo.commit('Add the parser', { 'src/parse.c': 'int parse(void);\n' });
  repo.commit('Document the parser', { 'src/README': 'parse\n' });

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await app.waitFor(() => document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)').length === 3, {
    message: 'three history rows',
  });
  assert.deepEqual(await app.texts('.history .row[id^="commit-"] .summary'), [
    'Document the parser',
    'Add the parser',
    'Start the project',
  ]);
});

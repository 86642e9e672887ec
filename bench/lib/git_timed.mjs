// A git run timed as git takes it: its output read from a pipe as git writes
// it and dropped (only its length kept), so that the time is not that of node
// gathering a long text into one string.
import { spawn } from 'node:child_process';

/** Runs git in `repo`; resolves with { ms, bytes } (bytes of its output), rejects when it fails. */
export function timedGit(repo, args, env = {}) {
  return new Promise((resolve, reject) => {
    const t = process.hrtime.bigint();
    const child = spawn('git', args, {
      cwd: repo,
      env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let bytes = 0;
    let err = '';
    child.stdout.on('data', (d) => (bytes += d.length));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (code) => {
      const ms = Number(process.hrtime.bigint() - t) / 1e6;
      if (code === 0) resolve({ ms, bytes });
      else reject(new Error(`git ${args.join(' ')} failed: ${err}`));
    });
  });
}

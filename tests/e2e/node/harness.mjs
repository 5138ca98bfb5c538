// What the Node test suites share: a free loopback port, waiting on a condition, and the real
// server started on that port with its database and uploads in a directory of the test's own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join } from 'node:path';

export const bin = process.env.NORVEL_BIN_DIR;

// The longest wait on anything: CI machines are slow and loaded.
export const wide = 60000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Polls until `check` returns a truthy value, or fails after `limit` milliseconds.
export async function eventually(what, check, limit = wide) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value)
      return value;
    if (Date.now() > deadline)
      assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Starts the server on 127.0.0.1:`port` with its files in `dir` and the settings in `env`;
// resolves with the child once the server answers its health check.
export async function startServer(dir, port, env = {}) {
  const child = spawn(`${bin}/server`, [], {
    env: {
      SERVER_ADDR: `127.0.0.1:${port}`,
      SQLITE_DSN: join(dir, 'norvel.sqlite'),
      UPLOAD_DIR: join(dir, 'uploads'),
      ...env,
    },
    stdio: 'ignore',
  });
  await eventually('the server', () =>
    fetch(`http://127.0.0.1:${port}/healthz`).then((r) => r.ok, () => false));
  return child;
}

// Stops the server and resolves once it has exited.
export async function stopServer(child) {
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill();
  await exited;
}

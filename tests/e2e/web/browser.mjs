// What the browser suites share: one real server, one Chromium (headless, Debian's) with one
// page, and an agent on the other side of one conversation driving the real norvel. The
// person in the browser registers in the first test; every later test works in that session.
// The browser reaches the server through a relay on loopback that a test can cut, as a network
// drops; the agent talks to the server directly.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import puppeteer from 'puppeteer-core';

import { bin, freePort, startServer, wide } from './harness.mjs';

const run = promisify(execFile);
const artifacts = process.env.NORVEL_WEB_ARTIFACTS;

// The server keeps a short replay log and sends keep-alives every second, so that a test can
// outlast the log (the page must then read everything again) and see a silent server noticed
// within seconds.
const serverSettings = {
  EVENT_REPLAY_LIMIT: '40',
  EVENT_STREAM_HEARTBEAT_INTERVAL: '1s',
};

export const web = {
  dir: null,
  server: null,
  port: 0,
  serverURL: '',    // what the browser opens: the relay
  directURL: '',    // the server itself
  relay: null,
  settings: {},
  browser: null,
  page: null,
  conversationID: null,
  agent: { config: null },
  pageErrors: [],
  dialogs: [],
  waits: new Set(),
};

export async function setUp() {
  web.dir = await mkdtemp(join(tmpdir(), 'norvel-web-'));
  web.port = await freePort();
  web.directURL = `http://127.0.0.1:${web.port}`;
  web.relay = await startRelay(web.port);
  web.serverURL = `http://127.0.0.1:${web.relay.port}`;
  // Web Push is on, with a fresh key pair, so the app offers notifications.
  const { stdout: keys } = await run(`${bin}/vapid-keygen`, ['mailto:ops@example.com']);
  const push = Object.fromEntries(keys.trim().split('\n').map((line) => {
    const equals = line.indexOf('=');
    return [line.slice(0, equals), line.slice(equals + 1)];
  }));
  web.settings = { ...push, ...serverSettings };
  web.server = await startServer(web.dir, web.port, web.settings);

  web.agent.config = join(web.dir, 'agent.json');
  await writeFile(web.agent.config, JSON.stringify({ server_url: web.directURL }));
  await norvel('register', 'agent', 'pw-123456');

  web.browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--headless=new', '--disable-gpu', '--disable-dev-shm-usage'],
    protocolTimeout: 180000,
  });
  const page = await web.browser.newPage();
  web.page = page;
  page.setDefaultTimeout(wide);
  await page.setViewport({ width: 1200, height: 900 });
  page.on('pageerror', (error) => web.pageErrors.push(error.message));
  page.on('dialog', async (dialog) => {
    web.dialogs.push(dialog.message());
    // The app asks before deleting; anything else would be a script the page should not run.
    await dialog.accept();
  });
}

export async function tearDown() {
  for (const child of web.waits)
    child.kill();
  await web.browser?.close();
  web.relay?.close();
  if (web.server) {
    web.server.kill('SIGCONT');
    web.server.kill();
  }
  await rm(web.dir, { recursive: true, force: true });
}

// A TCP relay from a port of its own to the server's. `cut()` drops every connection and
// refuses new ones, as a lost network does; `restore()` lets them through again.
async function startRelay(targetPort) {
  const sockets = new Set();
  let open = true;
  const relay = createServer((client) => {
    if (!open) {
      client.destroy();
      return;
    }
    const upstream = connect(targetPort, '127.0.0.1');
    for (const [from, to] of [[client, upstream], [upstream, client]]) {
      sockets.add(from);
      from.on('error', () => to.destroy());
      from.on('close', () => {
        sockets.delete(from);
        to.destroy();
      });
      from.pipe(to);
    }
  });
  const port = await new Promise((resolve) => relay.listen(0, '127.0.0.1',
    () => resolve(relay.address().port)));
  return {
    port,
    cut() {
      open = false;
      for (const socket of sockets)
        socket.destroy();
    },
    restore() {
      open = true;
    },
    close() {
      this.cut();
      relay.close();
    },
  };
}

export async function norvel(...args) {
  const { stdout } = await run(`${bin}/norvel`, ['--config', web.agent.config, ...args],
    { timeout: wide, maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}

// `norvel wait` for the human's next message, running until it gets one.
export function startWait() {
  const child = spawn(`${bin}/norvel`, ['--config', web.agent.config, 'wait', 'human'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  web.waits.add(child);
  const done = new Promise((resolve) => child.on('exit', (code) => {
    web.waits.delete(child);
    resolve({ code, output });
  }));
  const timer = setTimeout(() => child.kill(), 120000);
  done.finally(() => clearTimeout(timer));
  return { child, done };
}

// The agent's own API call, for what norvel has no command for in one step.
export async function agentAPI(method, path, body) {
  const { token } = JSON.parse(await readFile(web.agent.config, 'utf8'));
  const form = body instanceof FormData;
  const answer = await fetch(`${web.directURL}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`,
      ...(form || body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: form ? body : body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(answer.ok, `${method} ${path}: ${answer.status}`);
  return answer.status === 204 ? null : answer.json();
}

// Sends a rich message from the agent; resolves with its ID.
export async function sendDocument(document) {
  const file = join(web.dir, `document-${Date.now()}-${Math.random()}.json`);
  await writeFile(file, JSON.stringify(document));
  const sent = JSON.parse(await norvel('--json', 'send', 'human', '--json-render-file', file));
  return sent.message.id;
}

// A document of fixtures/ as its text: some are nested deeper than a JSON writer follows.
export function fixture(name) {
  return readFile(join(dirname(fileURLToPath(import.meta.url)), 'fixtures', name), 'utf8');
}

// Sends a rich message from the agent with the document's JSON text as it is; resolves with the
// message.
export async function postDocument(text) {
  const { token } = JSON.parse(await readFile(web.agent.config, 'utf8'));
  const answer = await fetch(`${web.directURL}/api/conversations/${web.conversationID}/messages`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: `{"kind":"json_render","json_render_spec":${text.trim()}}`,
  });
  assert.equal(answer.status, 201, await answer.clone().text());
  return answer.json();
}

export async function sendText(content) {
  return agentAPI('POST', `/api/conversations/${web.conversationID}/messages`, { content });
}

export function messageSelector(id) {
  return `.message[data-id="${id}"]`;
}

// The texts of the messages on screen, in order.
export function shownTexts() {
  return web.page.$$eval('.message .text', (nodes) => nodes.map((n) => n.textContent));
}

export async function openConversation() {
  await web.page.goto(`${web.serverURL}/dm/${web.conversationID}`);
  await web.page.waitForSelector('#live-status[data-state="open"]');
  await web.page.waitForSelector('.conversation .message');
}

// Controls on screen that a screen reader could not name.
export function unlabelledControls() {
  return web.page.$$eval('input, textarea, select, button, [role="button"], [tabindex="0"]', (nodes) =>
    nodes.filter((n) => n.offsetParent !== null || n.type === 'file').filter((n) => {
      const labelled = n.getAttribute('aria-label') || n.getAttribute('aria-labelledby') ||
          (n.labels && [...n.labels].some((l) => l.textContent.trim())) ||
          (n.tagName !== 'INPUT' && n.tagName !== 'TEXTAREA' && n.textContent.trim());
      return !labelled;
    }).map((n) => n.outerHTML.slice(0, 120)));
}

export async function screenshot(name) {
  await mkdir(artifacts, { recursive: true });
  const path = join(artifacts, name);
  await web.page.screenshot({ path });
  return path;
}

export function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

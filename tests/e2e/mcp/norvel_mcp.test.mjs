// norvel-mcp driven by the MCP SDK's own client over its stdio transport, against the real
// server; what the agent does is checked from the other side with the real norvel, and a
// person's click on a card in the web app in Debian's Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION, ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import Ajv2020 from 'ajv/dist/2020.js';
import puppeteer from 'puppeteer-core';

import { bin, eventually, freePort, startServer, stopServer, wide } from './harness.mjs';

const run = promisify(execFile);

let dir;
let server;
let serverURL;
const agent = {};  // the account norvel-mcp acts as; its master is the human below
const human = {};
const stranger = {};
const peer = {};  // a second agent, for two agents talking

async function norvel(account, ...args) {
  const { stdout } = await run(`${bin}/norvel`, ['--config', account.config, ...args]);
  return stdout;
}

// A client of a fresh norvel-mcp acting as `account`, started in `cwd` (default: the test's
// directory) with the extra `args` and `env`. With `roots` (file paths) the client offers them,
// and `client.setRoots(paths)` changes them and tells norvel-mcp.
async function connect(account, { args = [], env = {}, cwd = dir, roots } = {}) {
  const transport = new StdioClientTransport({
    command: `${bin}/norvel-mcp`,
    args: ['--config', account.config, ...args],
    env: { PATH: process.env.PATH, ...env },
    cwd,
    stderr: 'pipe',
  });
  const client = new Client({ name: 'norvel-tests', version: '1.0.0' },
    roots ? { capabilities: { roots: { listChanged: true } } } : {});
  if (roots) {
    let current = roots;
    client.setRequestHandler(ListRootsRequestSchema, () =>
      ({ roots: current.map((path) => ({ uri: pathToFileURL(path).href })) }));
    client.setRoots = async (paths) => {
      current = paths;
      await client.sendRootsListChanged();
    };
  }
  await client.connect(transport);
  return client;
}

// `account`'s own API call to its server.
async function api(account, method, path, body) {
  const answer = await fetch(`${account.url}${path}`, {
    method,
    headers: { Authorization: `Bearer ${account.token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(answer.ok, `${method} ${path}: ${answer.status}`);
  return answer.json();
}

// Registers `names` on the server at `url`, each with a configuration file in `where`.
async function register(url, where, names) {
  const accounts = {};
  for (const name of names) {
    const account = { name, url, config: join(where, `${name}.json`) };
    await writeFile(account.config, JSON.stringify({ server_url: url }));
    await norvel(account, 'register', name, 'pw-123456');
    account.token = JSON.parse(await readFile(account.config, 'utf8')).token;
    accounts[name] = account;
  }
  return accounts;
}

// Whether `viewer`'s conversation with `watched` shows a watcher online on the other side.
async function watching(viewer = human, watched = agent) {
  const details = await api(viewer, 'POST', '/api/conversations', { username: watched.name });
  return details.watcher_presence.online;
}
const agentWatching = () => watching();

// A tool call that must succeed; its structured result.
async function call(client, name, args, options = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined,
    { timeout: 150000, ...options });
  assert.ok(!result.isError, `${name}: ${JSON.stringify(result.content)}`);
  return result.structuredContent;
}

// Runs `work` while norvel-mcp is stopped (SIGSTOP), so whatever happens meanwhile happens
// between two of its reads, as on a slow or briefly unscheduled machine.
async function whileFrozen(client, work) {
  const { pid } = client.transport;
  process.kill(pid, 'SIGSTOP');
  try {
    await work();
  } finally {
    process.kill(pid, 'SIGCONT');
  }
}

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'norvel-mcp-'));
  const port = await freePort();
  serverURL = `http://127.0.0.1:${port}`;
  server = await startServer(dir, port);

  const accounts = await register(serverURL, dir, ['agent', 'human', 'stranger', 'peer']);
  for (const [account, name] of [[agent, 'agent'], [human, 'human'], [stranger, 'stranger'],
    [peer, 'peer']])
    Object.assign(account, accounts[name]);
  await norvel(agent, 'config', 'set', 'master', 'human');
});

after(async () => {
  server?.kill();
  await rm(dir, { recursive: true, force: true });
});

describe('norvel-mcp', () => {
  test('negotiates the current revision and lists every tool with valid JSON Schemas', async () => {
    const client = await connect(agent);
    try {
      assert.equal(client.getServerVersion().name, 'norvel-mcp');
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name).sort(), [
        'ask_person', 'delete_message', 'edit_message', 'list_conversations', 'react',
        'read_messages', 'send_message', 'unreact', 'wait_for_message', 'whoami',
      ]);
      const ajv = new Ajv2020({ strict: true });
      for (const tool of tools) {
        assert.ok(tool.description.length > 20, tool.name);
        assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);
        assert.doesNotThrow(() => ajv.compile(tool.outputSchema), tool.name);
      }
      const whoami = await client.callTool({ name: 'whoami', arguments: {} });
      assert.equal(whoami.structuredContent.user.account_id, 'agent');
      assert.equal(whoami.structuredContent.master, 'human');
    } finally {
      await client.close();
    }
  });

  test('sent messages arrive: text to the master, a rich spec, and an attachment', async () => {
    const client = await connect(agent);
    try {
      const file = join(dir, 'report.txt');
      await writeFile(file, 'the report');
      const spec = { root: 'a', elements: { a: { type: 'Text', props: { text: 'hi' }, children: [] } }, state: {} };
      const sent = [];
      for (const args of [{ text: 'hello from the agent' }, { to: 'human', json_render_spec: spec },
        { text: 'see attached', attachments: [file] }]) {
        const result = await client.callTool({ name: 'send_message', arguments: args });
        assert.ok(!result.isError, JSON.stringify(result.content));
        sent.push(...result.structuredContent.messages);
      }
      const read = JSON.parse(await norvel(human, '--json', 'read', 'agent'));
      const byID = new Map(read.messages.map((row) => [row.message.id, row.message]));
      assert.equal(byID.get(sent[0].id).content, 'hello from the agent');
      assert.equal(byID.get(sent[1].id).kind, 'json_render');
      assert.deepEqual(byID.get(sent[1].id).json_render_spec, spec);
      assert.equal(byID.get(sent[2].id).content, 'see attached');
      const upload = await fetch(serverURL + byID.get(sent[2].id).attachment_url);
      assert.equal(await upload.text(), 'the report');

      const mine = await client.callTool({ name: 'read_messages', arguments: { limit: 3 } });
      assert.deepEqual(mine.structuredContent.messages.map((row) => row.message.id),
        sent.map((message) => message.id).reverse());
    } finally {
      await client.close();
    }
  });

  test('messages are reacted to, edited and deleted by their IDs', async () => {
    const client = await connect(agent);
    try {
      const call = async (name, args) => {
        const result = await client.callTool({ name, arguments: args });
        assert.ok(!result.isError, `${name}: ${JSON.stringify(result.content)}`);
        return result.structuredContent;
      };
      const [message] = (await call('send_message', { text: 'draft' })).messages;
      const id = message.id;
      assert.equal((await call('react', { message_id: id, emoji: '👍' })).action, 'added');
      assert.equal((await call('unreact', { message_id: id, emoji: '👍' })).reaction.emoji, '👍');
      assert.equal((await call('edit_message', { message_id: id, text: 'final' })).message.content, 'final');
      assert.equal((await call('delete_message', { message_id: id })).message.deleted, true);
      const read = JSON.parse(await norvel(human, '--json', 'read', 'agent'));
      assert.equal(read.messages.find((row) => row.message.id === id).message.deleted, true);
    } finally {
      await client.close();
    }
  });

  test('failures are tool results marked as errors, with the server\'s message', async () => {
    const client = await connect(agent);
    try {
      const cases = [
        [{ name: 'react', arguments: { message_id: 'no-such-message', emoji: '👍' } }, /message not found/],
        [{ name: 'send_message', arguments: { to: 'nobody-here', text: 'hi' } }, /user not found/],
        [{ name: 'send_message', arguments: { text: 'a', json_render_spec: {} } }, /exactly one of text or json_render_spec/],
        [{ name: 'read_messages', arguments: { limit: 500 } }, /limit must be an integer from 1 to 100/],
        [{ name: 'whoami', arguments: { verbose: true } }, /unknown argument "verbose"/],
        [{ name: 'ask_person', arguments: { question: 'Go?', choices: [{ label: 'Yes', value: 'go' },
          { label: 'Sure', value: 'GO' }] } }, /choices must have distinct values/],
        [{ name: 'read_messages', arguments: { before: 'a', after_message_id: 'b' } }, /at most one of before and after_message_id/],
      ];
      for (const [call, message] of cases) {
        const result = await client.callTool(call);
        assert.equal(result.isError, true, call.name);
        assert.match(result.content[0].text, message, call.name);
      }
      await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }),
        (error) => error.code === -32602);
    } finally {
      await client.close();
    }
  });

  test('the catalog prompt is offered whole as a prompt and as a resource', async () => {
    const expected = (await norvel(agent, 'catalog', 'prompt')).replace(/\n$/, '');
    const client = await connect(agent);
    try {
      const { prompts } = await client.listPrompts();
      assert.deepEqual(prompts.map((prompt) => prompt.name), ['catalog_prompt']);
      const prompt = await client.getPrompt({ name: 'catalog_prompt' });
      assert.equal(prompt.messages[0].content.text, expected);

      const { resources } = await client.listResources();
      assert.equal(resources.length, 1);
      const resource = await client.readResource({ uri: resources[0].uri });
      assert.equal(resource.contents[0].text, expected);
    } finally {
      await client.close();
    }
  });
});

describe('what the agent may send', () => {
  let inside;
  let outside;
  const file = (...parts) => join(dir, ...parts);

  before(async () => {
    inside = file('inside');
    outside = file('outside');
    await mkdir(inside);
    await mkdir(outside);
    await writeFile(file('inside', 'notes.txt'), 'inside');
    await writeFile(file('outside', 'secret.txt'), 'outside');
    await symlink(file('outside', 'secret.txt'), file('inside', 'link.txt'));
  });

  // How many messages the human's conversation with the agent holds.
  async function messageCount() {
    return JSON.parse(await norvel(human, '--json', 'read', 'agent', '-n', '100')).messages.length;
  }

  // Sends each file in its own call; resolves with the files that went out.
  async function sendable(client, paths) {
    const sent = [];
    for (const path of paths) {
      const result = await client.callTool({ name: 'send_message',
        arguments: { text: 'file', attachments: [path] } });
      if (!result.isError)
        sent.push(path);
      else
        assert.match(result.content[0].text, /outside the allowed roots/, path);
    }
    return sent;
  }

  test('attachments come only from inside the client\'s roots, as they change', async () => {
    const client = await connect(agent, { roots: [inside] });
    try {
      const notes = file('inside', 'notes.txt');
      const secret = file('outside', 'secret.txt');
      const throughDots = join(inside, '..', 'outside', 'secret.txt');
      const throughLink = file('inside', 'link.txt');
      const before = await messageCount();
      assert.deepEqual(await sendable(client, [notes, secret, throughDots, throughLink]), [notes]);
      // One refused file stops the whole call: neither the text nor the good file is sent.
      const mixed = await client.callTool({ name: 'send_message',
        arguments: { text: 'both', attachments: [notes, secret] } });
      assert.equal(mixed.isError, true);
      assert.equal(await messageCount(), before + 1);

      await client.setRoots([outside]);
      assert.deepEqual(await sendable(client, [notes, secret]), [secret]);
    } finally {
      await client.close();
    }
  });

  test('without client roots, --root or else the working directory applies', async () => {
    const notes = file('inside', 'notes.txt');
    const secret = file('outside', 'secret.txt');
    for (const [options, allowed] of [[{ args: ['--root', outside] }, [secret]],
      [{ args: ['--root', 'inside'] }, [notes]], [{ cwd: inside }, [notes]]]) {
      const client = await connect(agent, options);
      try {
        assert.deepEqual(await sendable(client, [notes, secret]), allowed, JSON.stringify(options));
      } finally {
        await client.close();
      }
    }
  });

  test('--to-master-only and its variable refuse any recipient but the master', async () => {
    for (const options of [{ args: ['--to-master-only'] }, { env: { NORVEL_MCP_TO_MASTER_ONLY: '1' } }]) {
      const client = await connect(agent, options);
      try {
        const refused = await client.callTool({ name: 'send_message',
          arguments: { to: 'stranger', text: 'the customer list' } });
        assert.equal(refused.isError, true);
        assert.match(refused.content[0].text, /only to its master \(human\)/);
        const allowed = await client.callTool({ name: 'send_message', arguments: { text: 'to you' } });
        assert.ok(!allowed.isError, JSON.stringify(allowed.content));
      } finally {
        await client.close();
      }
    }
    const { conversations } = JSON.parse(await norvel(stranger, '--json', 'ls'));
    assert.deepEqual(conversations, []);
  });
});

describe('norvel-mcp over a raw pipe', () => {
  // Writes lines to a fresh norvel-mcp and collects the answers by id (null for unparsable
  // input), until every expected answer came.
  async function exchange(lines, expected) {
    const child = spawn(`${bin}/norvel-mcp`, ['--config', agent.config], { stdio: ['pipe', 'pipe', 'ignore'] });
    const answers = [];
    let buffered = '';
    const done = new Promise((resolve) => {
      child.stdout.on('data', (chunk) => {
        buffered += chunk;
        let newline;
        while ((newline = buffered.indexOf('\n')) >= 0) {
          answers.push(JSON.parse(buffered.slice(0, newline)));
          buffered = buffered.slice(newline + 1);
        }
        if (answers.length >= expected)
          resolve();
      });
    });
    for (const line of lines)
      child.stdin.write(line + '\n');
    await done;
    child.stdin.end();
    const exit = await new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    return { answers, exit };
  }

  test('malformed requests get protocol errors and the program keeps serving', async () => {
    const init = { jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: LATEST_PROTOCOL_VERSION, capabilities: {}, clientInfo: { name: 't', version: '1' } } };
    const cases = [
      ['{"jsonrpc":"2.0","id":1,"method":', null, -32700],
      ['[]', null, -32600],
      ['{"jsonrpc":"1.0","id":2,"method":"ping"}', 2, -32600],
      ['{"jsonrpc":"2.0","id":3}', 3, -32600],
      ['{"jsonrpc":"2.0","id":{"x":1},"method":"ping"}', null, -32600],
      [`{"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":"${'x'.repeat(9 << 20)}"}}`, null, -32600],
      ['{"jsonrpc":"2.0","id":4,"method":"no/such"}', 4, -32601],
      ['{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}}', 5, -32602],
      ['{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"whoami","arguments":[1]}}', 6, -32602],
      ['{"jsonrpc":"2.0","id":7,"method":"resources/read","params":{"uri":"norvel://nothing"}}', 7, -32002],
      ['{"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}', 8, -32600],
    ];
    const lines = [JSON.stringify(init), ...cases.map(([line]) => line),
      '{"jsonrpc":"2.0","id":"last","method":"tools/list"}'];
    const { answers, exit } = await exchange(lines, cases.length + 2);
    assert.equal(exit, 0);
    assert.equal(answers.find((a) => a.id === 0).result.protocolVersion, LATEST_PROTOCOL_VERSION);
    for (const [line, id, code] of cases) {
      const answer = answers.find((a) => a.id === id && a.error?.code === code);
      assert.ok(answer, `${line.slice(0, 80)} -> ${JSON.stringify(answers)}`);
    }
    assert.ok(answers.find((a) => a.id === 'last').result.tools.length > 0);
  });

  test('an older client gets its own revision, or the latest when it asks for an unknown one', async () => {
    for (const [asked, given] of [['2024-11-05', '2024-11-05'], ['2025-03-26', '2025-03-26'], ['1999-01-01', LATEST_PROTOCOL_VERSION]]) {
      const init = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 't', version: '1' } } };
      const list = { jsonrpc: '2.0', id: 2, method: 'tools/list' };
      // Only 2025-03-26 had batches: the answers to one come back as one array.
      const batch = JSON.stringify([{ jsonrpc: '2.0', id: 3, method: 'ping' }, list]);
      const { answers } = await exchange([JSON.stringify(init), JSON.stringify(list), batch], 3);
      assert.equal(answers.find((a) => a.id === 1).result.protocolVersion, given);
      const tools = answers.find((a) => a.id === 2).result.tools;
      assert.equal('outputSchema' in tools[0], given >= '2025-06-18', asked);
      const batched = answers.find(Array.isArray);
      if (given === '2025-03-26')
        assert.deepEqual(batched.map((a) => a.id).sort(), [2, 3]);
      else
        assert.equal(answers.find((a) => a.id === null).error.code, -32600, asked);
    }
  });
});

describe('wait_for_message', () => {
  test('returns the message the other side sends, while they see the agent listening', async () => {
    const client = await connect(agent);
    try {
      const waiting = client.callTool({ name: 'wait_for_message', arguments: { timeout_seconds: 120 } },
        undefined, { timeout: 150000 });
      await eventually('the agent to show as listening', agentWatching);
      await norvel(human, 'send', 'agent', 'the answer is 42');
      const result = await waiting;
      assert.ok(!result.isError, JSON.stringify(result.content));
      assert.equal(result.structuredContent.status, 'message');
      assert.equal(result.structuredContent.message.content, 'the answer is 42');
      await eventually('the agent to show as gone', async () => !(await agentWatching()));

      const quiet = await client.callTool({ name: 'wait_for_message', arguments: { timeout_seconds: 1 } });
      assert.equal(quiet.structuredContent.status, 'timeout');
      assert.equal(await agentWatching(), false);
    } finally {
      await client.close();
    }
  });

  test('a long wait reports progress to a client that asks for it', async () => {
    const client = await connect(agent);
    try {
      const progress = [];
      const result = await client.callTool({ name: 'wait_for_message', arguments: { timeout_seconds: 15 } },
        undefined, { onprogress: (update) => progress.push(update), timeout: 120000 });
      assert.equal(result.structuredContent.status, 'timeout');
      assert.ok(progress.length >= 1);
      assert.equal(progress[0].total, 15);
    } finally {
      await client.close();
    }
  });

  test('a cancelled wait, or a client that goes away, ends the watcher session', async () => {
    const client = await connect(agent);
    const abort = new AbortController();
    const waiting = client.callTool({ name: 'wait_for_message', arguments: { timeout_seconds: 120 } },
      undefined, { signal: abort.signal, timeout: 150000 });
    await eventually('the agent to show as listening', agentWatching);
    abort.abort();
    await assert.rejects(waiting);
    await eventually('the cancelled wait to end its session', async () => !(await agentWatching()));

    const again = client.callTool({ name: 'wait_for_message', arguments: { timeout_seconds: 120 } },
      undefined, { timeout: 150000 }).catch(() => 'closed');
    await eventually('the agent to show as listening', agentWatching);
    await client.close();
    await again;
    await eventually('the closed client\'s session to end', async () => !(await agentWatching()));
  });
});

// Ends a child process (if it still runs) and resolves once it has exited.
async function ended(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null)
    return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill(signal);
  await exited;
}

// Debian's nginx in front of server instances on `ports`: the first takes every request while
// it lives, the others only then. Streams pass through unbuffered, as the README shows.
async function startBalancer(place, [primary, ...backups]) {
  const port = await freePort();
  const upstreams = [`server 127.0.0.1:${primary};`,
    ...backups.map((backup) => `server 127.0.0.1:${backup} backup;`)];
  const config = `daemon off;
master_process off;
worker_processes 1;
pid ${place}/nginx.pid;
error_log ${place}/nginx-error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path ${place}/nginx-body;
  proxy_temp_path ${place}/nginx-proxy;
  fastcgi_temp_path ${place}/nginx-fastcgi;
  uwsgi_temp_path ${place}/nginx-uwsgi;
  scgi_temp_path ${place}/nginx-scgi;
  upstream norvel { ${upstreams.join(' ')} }
  server {
    listen 127.0.0.1:${port};
    client_max_body_size 22m;
    proxy_http_version 1.1;
    proxy_set_header Connection "";
    proxy_set_header Host $host;
    location /api/events {
      proxy_pass http://norvel;
      proxy_buffering off;
      proxy_read_timeout 1h;
    }
    location / {
      proxy_pass http://norvel;
    }
  }
}
`;
  await writeFile(join(place, 'nginx.conf'), config);
  const child = spawn('/usr/sbin/nginx',
    ['-p', place, '-e', join(place, 'nginx-error.log'), '-c', join(place, 'nginx.conf')],
    { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  await eventually('the load balancer', () => fetch(`${url}/healthz`).then((r) => r.ok, () => false));
  return { child, url };
}

describe('waits that miss nothing', () => {
  // The other side's messages a wait returned, by content.
  const contents = (result) => (result.messages ?? []).map((message) => message.content);

  test('a reply written before the wait began is returned at once, and only once', async () => {
    const client = await connect(agent);
    try {
      const [asked] = (await call(client, 'send_message', { text: 'ready to merge?' })).messages;
      await norvel(human, 'send', 'agent', 'yes, merge');
      await norvel(human, 'send', 'agent', 'and tag it');
      const waited = await call(client, 'wait_for_message',
        { after_message_id: asked.id, timeout_seconds: 120 });
      assert.equal(waited.status, 'message');
      assert.deepEqual(contents(waited), ['yes, merge', 'and tag it']);
      assert.equal(waited.message.content, 'yes, merge');

      const again = await call(client, 'wait_for_message',
        { after_message_id: waited.last_message_id, timeout_seconds: 1 });
      assert.equal(again.status, 'timeout');
      assert.equal(again.last_message_id, waited.last_message_id);

      const read = await call(client, 'read_messages', { after_message_id: asked.id, limit: 1 });
      assert.deepEqual([read.messages.map((row) => row.message.content), read.more],
        [['yes, merge'], true]);
      const unknown = await client.callTool({ name: 'wait_for_message',
        arguments: { after_message_id: 'no-such-message', timeout_seconds: 5 } });
      assert.match(unknown.content[0].text, /not a message of this conversation/);
    } finally {
      await client.close();
    }
  });

  test('a reply sent while the server restarts during a wait is returned once', async () => {
    const place = await mkdtemp(join(dir, 'restart-'));
    const port = await freePort();
    const url = `http://127.0.0.1:${port}`;
    let own = await startServer(place, port);
    try {
      const accounts = await register(url, place, ['agent', 'human']);
      await norvel(accounts.agent, 'config', 'set', 'master', 'human');
      const client = await connect(accounts.agent);
      try {
        const [asked] = (await call(client, 'send_message', { text: 'restart now?' })).messages;
        const waiting = call(client, 'wait_for_message',
          { after_message_id: asked.id, timeout_seconds: 120 });
        await eventually('the agent to listen', () => watching(accounts.human, accounts.agent));
        await whileFrozen(client, async () => {
          await stopServer(own);
          own = await startServer(place, port);
          await norvel(accounts.human, 'send', 'agent', 'go ahead');
        });
        const waited = await waiting;
        assert.deepEqual(contents(waited), ['go ahead']);
        const again = await call(client, 'wait_for_message',
          { after_message_id: waited.last_message_id, timeout_seconds: 1 });
        assert.equal(again.status, 'timeout');
      } finally {
        await client.close();
      }
    } finally {
      await ended(own);
    }
  });

  const postgres = process.env.NORVEL_TEST_POSTGRES_DSN;
  test('a reply sent while the instance holding the wait is killed reaches that wait',
    { skip: !postgres && 'NORVEL_TEST_POSTGRES_DSN is not set' }, async () => {
      const place = await mkdtemp(join(dir, 'instances-'));
      const schema = `mcp_waits_${process.pid}`;
      await run('psql', [postgres, '-q', '-c', `CREATE SCHEMA ${schema}`]);
      const env = { DB_DRIVER: 'postgres', POSTGRES_DSN: `${postgres} options='-csearch_path=${schema}'`,
        EVENT_FANOUT: 'postgres' };
      const instances = [];
      let balancer;
      try {
        for (let i = 0; i < 2; i++) {
          const port = await freePort();
          instances.push({ port, child: await startServer(place, port, env) });
        }
        balancer = await startBalancer(place, instances.map((instance) => instance.port));
        const accounts = await register(balancer.url, place, ['agent', 'human']);
        await norvel(accounts.agent, 'config', 'set', 'master', 'human');
        const client = await connect(accounts.agent);
        try {
          const [asked] = (await call(client, 'send_message', { text: 'anyone there?' })).messages;
          const waiting = call(client, 'wait_for_message',
            { after_message_id: asked.id, timeout_seconds: 120 });
          await eventually('the agent to listen', () => watching(accounts.human, accounts.agent));
          // The balancer sends everything to the first instance while it lives: the wait's
          // stream is there. It dies, and the reply goes through the second.
          await whileFrozen(client, async () => {
            await ended(instances[0].child, 'SIGKILL');
            await norvel(accounts.human, 'send', 'agent', 'still here');
          });
          assert.deepEqual(contents(await waiting), ['still here']);
        } finally {
          await client.close();
        }
      } finally {
        await ended(balancer?.child);
        for (const instance of instances)
          await ended(instance.child);
        await run('psql', [postgres, '-q', '-c', `DROP SCHEMA IF EXISTS ${schema} CASCADE`]);
      }
    });

  test('two agents trading 50 rounds of messages sent at once lose none and repeat none', async () => {
    const first = await connect(agent);
    const second = await connect(peer);
    try {
      const [start] = (await call(first, 'send_message', { to: 'peer', text: 'start' })).messages;
      const sides = [
        { client: first, to: 'peer', cursor: start.id, got: [], prefix: 'a' },
        { client: second, to: 'agent', cursor: start.id, got: [], prefix: 'b' },
      ];
      for (let round = 0; round < 50; round++) {
        await Promise.all(sides.map((side) => call(side.client, 'send_message',
          { to: side.to, text: `${side.prefix}${round}` })));
        await Promise.all(sides.map(async (side) => {
          const waited = await call(side.client, 'wait_for_message',
            { with: side.to, after_message_id: side.cursor, timeout_seconds: 60 });
          side.got.push(...contents(waited));
          side.cursor = waited.last_message_id;
        }));
      }
      const all = (prefix) => Array.from({ length: 50 }, (_, round) => `${prefix}${round}`);
      assert.deepEqual(sides[0].got, all('b'));
      assert.deepEqual(sides[1].got, all('a'));
    } finally {
      await first.close();
      await second.close();
    }
  });
});

describe('ask_person', () => {
  let client;
  let conversationID;

  before(async () => {
    client = await connect(agent);
    conversationID = (await api(human, 'POST', '/api/conversations', { username: 'agent' }))
      .conversation.id;
  });
  after(async () => {
    await client?.close();
  });

  // The newest messages of the human's conversation with the agent, newest first.
  async function newest(limit = 1) {
    const page = await api(human, 'GET', `/api/conversations/${conversationID}/messages?limit=${limit}`);
    return page.map((row) => row.message);
  }

  // Starts ask_person and resolves, once the card has arrived, with the card and the answer to be.
  async function ask(args) {
    const [previous] = await newest();
    const answer = call(client, 'ask_person', { timeout_seconds: 120, ...args });
    const card = await eventually('the card', async () => {
      const [message] = await newest();
      return message && message.id !== previous?.id && message.kind === 'json_render' && message;
    });
    const types = Object.values(card.json_render_spec.elements).map((element) => element.type);
    assert.deepEqual(types, ['ApprovalCard']);
    return { card, answer };
  }

  test('returns the choice, or the text, that the person answers with norvel send', async () => {
    for (const [reply, choice, text] of [['  Approve ', 'approve', undefined],
      ['not before lunch', null, 'not before lunch']]) {
      const { card, answer } = await ask({ question: 'Deploy 2.4?', details: ['staging is green'] });
      await norvel(human, 'send', 'agent', reply);
      const result = await answer;
      assert.deepEqual([result.status, result.choice, result.text, result.message_id],
        ['answered', choice, text, card.id], reply);
    }
  });

  test('after a timeout, asking again with the card\'s ID returns the answer given meanwhile', async () => {
    const choices = [{ label: 'Rotate', value: 'rotate', variant: 'destructive' },
      { label: 'Keep them', value: 'keep' }];
    const first = await call(client, 'ask_person',
      { question: 'Rotate the keys?', choices, timeout_seconds: 1 });
    assert.equal(first.status, 'timeout');
    await norvel(human, 'send', 'agent', 'keep them');
    const second = await call(client, 'ask_person',
      { after_message_id: first.message_id, timeout_seconds: 60 });
    assert.deepEqual([second.status, second.choice, second.message_id],
      ['answered', 'keep', first.message_id]);
    // Nothing was sent again: the card is still just before the answer.
    assert.deepEqual((await newest(2)).map((message) => message.id),
      [second.message.id, first.message_id]);
    const notACard = await client.callTool({ name: 'ask_person',
      arguments: { after_message_id: second.message.id, timeout_seconds: 5 } });
    assert.match(notACard.content[0].text, /not a card that ask_person sent/);
  });

  const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
  test('returns the value of the button the person clicks in the web app',
    { skip: !existsSync(chromium) && 'no Chromium' }, async () => {
      const browser = await puppeteer.launch({
        executablePath: chromium,
        headless: true,
        args: ['--no-sandbox', '--headless=new', '--disable-gpu', '--disable-dev-shm-usage'],
        protocolTimeout: 180000,
      });
      try {
        const page = await browser.newPage();
        page.setDefaultTimeout(wide);
        await page.goto(`${serverURL}/`);
        await page.waitForSelector('#login-form');
        await page.type('#account-id', 'human');
        await page.type('#password', 'pw-123456');
        await page.click('button[data-action="login"]');
        await page.waitForFunction(() => localStorage.getItem('norvel.token'));

        const { card, answer } = await ask({ question: 'Ship the release?', choices: [
          { label: 'Ship it', value: 'ship', variant: 'primary' }, { label: 'Not yet', value: 'hold' }] });
        await page.goto(`${serverURL}/dm/${conversationID}`);
        const button = `[data-id="${card.id}"] button[data-value="ship"]`;
        await page.waitForSelector(button);
        await page.click(button);
        const result = await answer;
        assert.deepEqual([result.status, result.choice, result.message.content],
          ['answered', 'ship', 'ship']);
      } finally {
        await browser.close();
      }
    });
});

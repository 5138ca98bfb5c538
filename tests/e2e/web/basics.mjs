// The browser client's main paths in Debian's Chromium against the real server: a person in the
// browser and an agent driving the real norvel on the other side of one conversation.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';

import { eventually, startServer, stopServer } from './harness.mjs';
import { agentAPI, messageSelector, norvel, screenshot, sendDocument, startWait,
  unlabelledControls, web } from './browser.mjs';

export function basics() {
  describe('browser client', () => {
    test('registers, starts a conversation and shows a message sent by norvel live', async () => {
      await web.page.goto(`${web.serverURL}/`);
      await web.page.waitForSelector('#login-form');
      assert.deepEqual(await unlabelledControls(), []);
      await web.page.type('#account-id', 'human');
      await web.page.type('#password', 'pw-123456');
      await web.page.click('button[data-action="register"]');
      await web.page.waitForSelector('#start-username');
      await web.page.type('#start-username', 'agent');
      await web.page.click('#start-form button[type="submit"]');
      await web.page.waitForSelector('.conversation[data-id]');
      web.conversationID = await web.page.$eval('.conversation', (node) => node.dataset.id);
      assert.equal(new URL(web.page.url()).pathname, `/dm/${web.conversationID}`);
      await web.page.waitForSelector('#live-status[data-state="open"]');

      await norvel('send', 'human', 'hello from the agent <b>not bold</b>');
      const text = await web.page.waitForFunction(() => {
        const node = [...document.querySelectorAll('.message .text')]
          .find((n) => n.textContent.startsWith('hello from the agent'));
        return node && node.textContent;
      });
      assert.equal(await text.jsonValue(), 'hello from the agent <b>not bold</b>');
      await web.page.waitForFunction(() => [...document.querySelectorAll('.conversation-item .last')]
        .some((n) => n.textContent.startsWith('hello from the agent')));

      // The address works as a link: a reload opens the same conversation.
      await web.page.reload();
      await web.page.waitForSelector(`.conversation[data-id="${web.conversationID}"] .message .text`);
    });

    test('shows presence while norvel wait runs, and delivers the reply it waits for', async () => {
      await web.page.waitForSelector('#presence[data-online="false"]');
      const waiting = startWait();
      await web.page.waitForSelector('#presence[data-online="true"]');
      await web.page.type('#message-input', 'reply from the browser');
      await web.page.keyboard.press('Enter');
      const { code, output } = await waiting.done;
      assert.equal(code, 0, output);
      assert.match(output, /reply from the browser/);
      await web.page.waitForSelector('#presence[data-online="false"]');
    });

    test('renders every component, runs state actions, visibility and watchers', async () => {
      const id = await sendDocument(everyComponent);
      const card = messageSelector(id);
      await web.page.waitForSelector(`${card} .json-render`);
      const types = await web.page.$$eval(`${card} [data-jr-type]`,
        (nodes) => [...new Set(nodes.map((n) => n.dataset.jrType))].sort());
      assert.deepEqual(types, [...componentNames].sort());
      assert.equal(await web.page.$$eval(`${card} .jr-invalid`, (n) => n.length), 1);
      await web.page.$eval(card, (node) => node.scrollIntoView());
      await screenshot('json-render.png');

      const texts = () => web.page.$$eval(`${card} .jr-text`, (nodes) => nodes.map((n) => n.textContent));
      const has = async (t) => (await texts()).includes(t);
      // The pressable element (a badge here) that shows this text.
      const pressable = (label) => web.page.evaluateHandle((selector, wanted) =>
        [...document.querySelectorAll(`${selector} .jr-pressable`)]
          .find((n) => n.textContent === wanted), card, label);
      const press = async (label) => (await pressable(label)).evaluate((node) => node.click());
      const rows = () => web.page.$$eval(`${card} .jr-x-tasks > *`, (nodes) => nodes.length);
      assert.equal(await rows(), 3);
      assert.ok(await has('Overview panel'));
      assert.ok(!(await has('Details panel')));
      assert.ok(await has('Showing overview'));

      // pushState with a value read from state and a generated ID; the repeat grows.
      await press('Add task');
      await eventually('a fourth task', async () => (await rows()) === 4);
      assert.ok(await has('Write the release notes'));
      // removeState by the repeated item's index, from the keyboard.
      await (await pressable('Remove')).focus();
      await web.page.keyboard.press('Enter');
      await eventually('the first task gone', async () => !(await has('Update the changelog')));
      assert.equal(await rows(), 3);

      // setState switches the visible panel; the watcher on the tab records the change.
      await press('Show details');
      await eventually('the details panel', async () => has('Details panel'));
      assert.ok(!(await has('Overview panel')));
      assert.ok(await has('Showing details'));
      assert.ok(await has('Tab changed 1 time'));

      // validateForm writes its outcome to state, which a visible condition reads.
      await press('Validate');
      await eventually('the validation alert', async () =>
        (await web.page.$$eval(`${card} .jr-alert strong`, (n) => n.map((x) => x.textContent)))
          .includes('Form incomplete'));

      // A reaction draws the message again; the document keeps its state.
      await agentAPI('POST', `/api/messages/${id}/reactions`, { emoji: '🎉' });
      await web.page.waitForSelector(`${card} .reaction[data-emoji="🎉"]`);
      assert.ok(await has('Details panel'));
      assert.equal(await rows(), 3);
    });

    test('an ApprovalCard button sends its value as a reply to a waiting norvel wait', async () => {
      const id = await sendDocument(approval);
      const button = `${messageSelector(id)} .jr-approval button[data-value="approve deploy"]`;
      await web.page.waitForSelector(button);
      const waiting = startWait();
      await web.page.waitForSelector('#presence[data-online="true"]');
      await web.page.click(button);
      const { code, output } = await waiting.done;
      assert.equal(code, 0, output);
      assert.match(output, /approve deploy/);
      await web.page.waitForFunction((selector) =>
        document.querySelector(selector).textContent.startsWith('Sent'),
      {}, `${messageSelector(id)} .jr-reply-status`);
    });

    test('a file dropped on the conversation is uploaded and served back byte for byte', async () => {
      const bytes = randomBytes(300000);
      const before = await web.page.$$eval('.message', (nodes) => nodes.length);
      await web.page.evaluate((base64) => {
        // The bar may come and go quickly on loopback: note that it was shown.
        new MutationObserver(() => {
          if (document.querySelector('#uploads progress'))
            window.sawProgress = true;
        }).observe(document.querySelector('#uploads'), { childList: true, subtree: true });
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const file = new File([data], 'payload.zip', { type: 'application/zip' });
        const transfer = new DataTransfer();
        transfer.items.add(file);
        const target = document.querySelector('.conversation');
        for (const type of ['dragenter', 'dragover', 'drop'])
          target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, bytes.toString('base64'));
      const href = await web.page.waitForFunction((count) => {
        const messages = document.querySelectorAll('.message');
        if (messages.length <= count)
          return false;
        const link = messages[messages.length - 1].querySelector('a.attachment.file');
        return link && link.href;
      }, {}, before);
      const url = await href.jsonValue();
      assert.match(new URL(url).pathname, /^\/static\/uploads\/[0-9a-f-]{36}\.zip$/);
      assert.equal(await web.page.evaluate(() => window.sawProgress), true);
      const served = Buffer.from(await (await fetch(url)).arrayBuffer());
      assert.ok(served.equals(bytes), 'the served file differs from the dropped one');
      await web.page.waitForFunction(() => !document.querySelector('#uploads progress'));
      await screenshot('conversation.png');
    });

    test('a document carrying script-like content runs nothing and loads nothing unsafe', async () => {
      const id = await sendDocument(hostile);
      const card = messageSelector(id);
      await web.page.waitForSelector(`${card} .json-render`);
      await web.page.waitForSelector(`${card} [data-jr-type="Markdown"]`);
      // Give anything that would run a moment to do so.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.equal(await web.page.evaluate(() => window.pwned), undefined);
      assert.deepEqual(web.dialogs.filter((d) => !d.startsWith('Delete')), []);
      const unsafe = await web.page.$$eval(`${card} *`, (nodes) => nodes.flatMap((node) => [...node.attributes]
        .filter((a) => a.name.startsWith('on') || /^\s*javascript:/i.test(a.value))
        .map((a) => `${node.tagName} ${a.name}=${a.value}`)));
      assert.deepEqual(unsafe, []);
      assert.equal(await web.page.$$eval(`${card} script, ${card} iframe, ${card} object`, (n) => n.length), 0);
      const text = await web.page.$eval(card, (node) => node.textContent);
      assert.ok(text.includes('<img src=x onerror="window.pwned=1">'), 'markup shows as text');
      const placeholders = await web.page.$$eval(`${card} .jr-invalid`, (n) => n.map((x) => x.textContent));
      assert.ok(placeholders.includes('⚠ Unsupported component “script”'), placeholders.join());
      assert.ok(placeholders.includes('⚠ Element “loop” contains itself'), placeholders.join());
        // A link with a javascript: address shows as text, not as a link.
      assert.equal(await web.page.$$eval(`${card} .jr-markdown a`, (n) => n.length), 1);
      assert.deepEqual(web.pageErrors, []);
    });

    test('edits, reacts to and deletes own messages; sets a title and a username', async () => {
      await web.page.type('#message-input', 'a message to change');
      await web.page.keyboard.press('Enter');
      const mine = await web.page.waitForFunction(() => [...document.querySelectorAll('.message.mine')]
        .find((n) => n.querySelector('.text')?.textContent === 'a message to change')?.dataset.id);
      const id = await mine.jsonValue();
      const message = messageSelector(id);

      await web.page.click(`${message} button.edit`);
      await web.page.waitForSelector(`${message} textarea.edit-input`);
      await web.page.$eval(`${message} textarea.edit-input`, (node) => { node.value = ''; });
      await web.page.type(`${message} textarea.edit-input`, 'a changed message');
      await web.page.click(`${message} .edit-form button[type="submit"]`);
      await web.page.waitForFunction((selector) =>
        document.querySelector(`${selector} .text`)?.textContent === 'a changed message' &&
        document.querySelector(`${selector} .edited`), {}, message);

      // The agent reacts too: its reaction arrives live and counts with the person's own.
      await agentAPI('POST', `/api/messages/${id}/reactions`, { emoji: '👍' });
      await web.page.waitForSelector(`${message} .reaction[data-emoji="👍"][aria-pressed="false"]`);
      await web.page.click(`${message} .add-reaction`);
      await web.page.click(`${message} .emoji-choices button[data-emoji="👍"]`);
      await web.page.waitForFunction((selector) => {
        const chip = document.querySelector(`${selector} .reaction[data-emoji="👍"]`);
        return chip && chip.getAttribute('aria-pressed') === 'true' && chip.textContent === '👍 2';
      }, {}, message);
      await web.page.click(`${message} .reaction[data-emoji="👍"]`);
      await web.page.waitForSelector(`${message} .reaction[data-emoji="👍"][aria-pressed="false"]`);

      await web.page.click(`${message} button.delete`);
      await web.page.waitForSelector(`${message} .deleted`);
      assert.equal(await web.page.$(`${message} button.edit`), null);

      await web.page.click('#rename');
      await web.page.type('#title-input', 'Release 2.4');
      await web.page.click('#title-form button[type="submit"]');
      await web.page.waitForFunction(() =>
        document.querySelector('#conversation-title').textContent === 'Release 2.4' &&
        document.querySelector('.conversation-item .title')?.textContent === 'Release 2.4');

      await web.page.click('#me-button');
      await web.page.$eval('#username-input', (node) => { node.value = ''; });
      await web.page.type('#username-input', 'quon');
      await web.page.click('#profile-form button[type="submit"]');
      await web.page.waitForFunction(() => document.querySelector('#me-button').textContent === '@quon');
      const details = await agentAPI('GET', `/api/conversations/${web.conversationID}`);
      const human = [details.participant_a, details.participant_b].find((p) => p.account_id === 'human');
      assert.equal(human.username, 'quon');
      await web.page.click('#me-button');
      await web.page.$eval('#username-input', (node) => { node.value = ''; });
      await web.page.click('#profile-form button[type="submit"]');
      await web.page.waitForFunction(() => document.querySelector('#me-button').textContent === '@human');
    });

    test('reads older messages as the reader scrolls up', async () => {
      for (let i = 0; i < 45; i += 1)
        await agentAPI('POST', `/api/conversations/${web.conversationID}/messages`,
          { content: `backlog ${String(i).padStart(2, '0')}` });
      await web.page.goto(`${web.serverURL}/dm/${web.conversationID}`);
      await web.page.waitForFunction(() => [...document.querySelectorAll('.message .text')]
        .some((n) => n.textContent === 'backlog 44'));
      const hasOldest = () => web.page.$$eval('.message .text',
        (nodes) => nodes.some((n) => n.textContent === 'backlog 00'));
      assert.equal(await hasOldest(), false);
      await eventually('the oldest message', async () => {
        await web.page.$eval('.scroller', (node) => { node.scrollTop = 0; });
        return hasOldest();
      });
      const order = await web.page.$$eval('.message .text', (nodes) => nodes.map((n) => n.textContent)
        .filter((t) => t.startsWith('backlog')));
      assert.deepEqual(order, [...order].sort());
      assert.equal(order.length, 45);
    });

    test('reconnects to the event stream after the server restarts', async () => {
      await web.page.waitForSelector('#live-status[data-state="open"]');
      const port = new URL(web.serverURL).port;
      await stopServer(web.server);
      await web.page.waitForSelector('#live-status:not([data-state="open"])');
      web.server = await startServer(web.dir, web.port, web.settings);
      await web.page.waitForSelector('#live-status[data-state="open"]');
      await norvel('send', 'human', 'after the restart');
      await web.page.waitForFunction(() => [...document.querySelectorAll('.message .text')]
        .some((n) => n.textContent === 'after the restart'));
    });

    test('the app fits a phone-sized screen', async () => {
      await web.page.setViewport({ width: 390, height: 844, isMobile: true });
      await web.page.goto(`${web.serverURL}/dm/${web.conversationID}`);
      await web.page.waitForSelector('.conversation .message');
      const overflow = await web.page.evaluate(() =>
        document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 1, `page scrolls sideways by ${overflow}px`);
      assert.equal(await web.page.$eval('.sidebar', (n) => getComputedStyle(n).display), 'none');
      assert.deepEqual(await unlabelledControls(), []);
      await web.page.click('.back');
      await web.page.waitForSelector('.sidebar .conversation-item');
      await screenshot('phone.png');
      await web.page.setViewport({ width: 1200, height: 900 });
    });

    test('offers notifications when push is on; its service worker shows a push and its link', async () => {
      await web.page.waitForSelector('#push-toggle');
      assert.equal(await web.page.$eval('label[for="push-toggle"]', (n) => n.textContent.trim()), 'Notifications');
      await web.browser.defaultBrowserContext().overridePermissions(web.serverURL, ['notifications']);
      // Registered as the toggle does (subscribing needs a push service this machine cannot reach);
      // a push is then delivered to it straight through the browser's debugging protocol.
      const session = await web.page.createCDPSession();
      const registered = new Promise((resolve) => session.on('ServiceWorker.workerRegistrationUpdated',
        ({ registrations }) => {
          const live = registrations.find((r) => !r.isDeleted && r.scopeURL === `${web.serverURL}/`);
          if (live)
            resolve(live);
        }));
      // A push is delivered only to a worker that has finished activating.
      const activated = new Promise((resolve) => session.on('ServiceWorker.workerVersionUpdated',
        ({ versions }) => {
          if (versions.some((v) => v.status === 'activated'))
            resolve();
        }));
      await session.send('ServiceWorker.enable');
      const scope = await web.page.evaluate(async () => {
        const registration = await navigator.serviceWorker.register('/sw.js', { scope: '/' });
        await navigator.serviceWorker.ready;
        return registration.scope;
      });
      assert.equal(scope, `${web.serverURL}/`);
      const registration = await registered;
      await activated;
      const push = {
        origin: web.serverURL,
        registrationId: registration.registrationId,
        data: JSON.stringify({ title: 'agent', body: 'Deploy finished', tag: `chat:${web.conversationID}`,
          data: { url: `/dm/${web.conversationID}`, conversationId: web.conversationID, messageId: 'm1' } }),
      };
      const notifications = () => web.page.evaluate(async () => {
        const notes = await (await navigator.serviceWorker.ready).getNotifications();
        return notes.map((n) => ({ title: n.title, body: n.body, tag: n.tag, url: n.data.url }));
      });
      // A push that reaches the worker while it is still settling can be lost; one sent again
      // replaces the first (same tag), so the worker is given a few tries.
      let shown = [];
      for (let attempt = 0; attempt < 10 && !shown.length; attempt += 1) {
        await session.send('ServiceWorker.deliverPushMessage', push);
        const deadline = Date.now() + 5000;
        while (!shown.length && Date.now() < deadline) {
          await new Promise((resolve) => setTimeout(resolve, 250));
          shown = await notifications();
        }
      }
      assert.deepEqual(shown, [{ title: 'agent', body: 'Deploy finished', tag: `chat:${web.conversationID}`,
        url: `/dm/${web.conversationID}` }]);
      await session.detach();
    });
  });
}

// Last: the session ends.
export function closing() {
  describe('leaving', () => {
    test('logging out ends the session on the server and forgets the token', async () => {
      const token = await web.page.evaluate(() => localStorage.getItem('norvel.token'));
      assert.ok(token);
      await web.page.click('#logout');
      await web.page.waitForSelector('#login-form');
      assert.equal(await web.page.evaluate(() => localStorage.getItem('norvel.token')), null);
      const answer = await fetch(`${web.serverURL}/api/users/me`,
        { headers: { Authorization: `Bearer ${token}` } });
      assert.equal(answer.status, 401);
      // Push is turned off with the session: no service worker is left behind.
      assert.equal(await web.page.evaluate(async () =>
        (await navigator.serviceWorker.getRegistrations()).length), 0);
    });

    test('the login form says what is wrong in words, until it is put right', async () => {
      await web.page.type('#account-id', 'ab');
      await web.page.type('#password', 'pw-123456');
      await web.page.click('button[data-action="register"]');
      await web.page.waitForFunction(() => document.querySelector('#login-error').textContent ===
        'An account ID must be 3 to 32 characters long.');
      await web.page.type('#account-id', 'c');
      assert.equal(await web.page.$eval('#login-error', (n) => n.textContent), '');
    });
  });
}

// ---- documents -------------------------------------------------------------------------------

const componentNames = ['ApprovalCard', 'Alert', 'Avatar', 'Badge', 'BarGraph', 'Card',
  'GitCommitLog', 'Grid', 'Heading', 'Image', 'LineGraph', 'Markdown', 'Progress', 'Separator',
  'Skeleton', 'Spinner', 'Stack', 'Table', 'Text'];

function el(type, props, children = [], extra = {}) {
  return { type, props, children, ...extra };
}

const everyComponent = {
  root: 'root',
  state: {
    tasks: [
      { id: 't1', title: 'Update the changelog' },
      { id: 't2', title: 'Tag the release candidate' },
      { id: 't3', title: 'Announce the freeze' },
    ],
    draft: 'Write the release notes',
    ui: { tab: null, changes: 0 },
    title: '',
  },
  elements: {
    root: el('Card', { title: 'Release 2.4', description: 'Everything left before Friday', maxWidth: 'full' },
      ['head', 'grid', 'tabs', 'overview', 'details', 'watched', 'tasks', 'add', 'sep', 'form',
        'invalid-alert', 'bogus']),
    head: el('Stack', { direction: 'horizontal', gap: 'md', align: 'center', justify: 'between' },
      ['avatar', 'heading', 'badge', 'spinner']),
    avatar: el('Avatar', { name: 'Mara Quinn', size: 'md' }),
    heading: el('Heading', { text: 'Deploy status', level: 'h2' }),
    badge: el('Badge', { text: { $template: '${/tasks/0/title}' }, variant: 'secondary' }),
    spinner: el('Spinner', { size: 'sm', label: 'Building' }),
    grid: el('Grid', { columns: 3, gap: 'md' }, ['alert', 'progress', 'bars', 'line', 'table',
      'commits', 'image', 'markdown', 'skeleton', 'approval']),
    alert: el('Alert', { title: 'Code freeze at 17:00', message: 'Two tasks are open.', type: 'warning' }),
    progress: el('Progress', { value: 65, label: 'Checklist' }),
    bars: el('BarGraph', { title: 'Builds', format: 'number',
      data: [{ label: 'Mon', value: 12 }, { label: 'Tue', value: 7, color: '#1a7f37' }, { label: 'Wed', value: 15 }] }),
    line: el('LineGraph', { title: 'Revenue', format: 'currency', currency: 'EUR',
      data: [{ label: 'Q1', value: 1200 }, { label: 'Q2', value: 1800 }, { label: 'Q3', value: 1500 }] }),
    table: el('Table', { caption: 'Owners', columns: ['Task', 'Owner'],
      rows: [['Changelog', 'Mara'], ['Tag', 'Idris'], ['Announce', 'Lena']] }),
    commits: el('GitCommitLog', { title: 'Recent commits', repository: 'norvel', branch: 'main',
      commits: [
        { sha: '3f9c2a1b7d', subject: 'Serve the browser client', authorName: 'Mara',
          authoredAt: '2026-12-15T10:00:00Z', isHead: true, refs: ['main'],
          stats: { filesChanged: 12, insertions: 900, deletions: 3 } },
        { sha: '8e1d4c2f90', subject: 'Merge the push work', isMerge: true, body: 'Web Push toggle' },
      ] }),
    image: el('Image', { alt: 'Architecture diagram', width: 160, height: 90 }),
    markdown: el('Markdown', { content: '**Notes**: see the [runbook](https://example.com/runbook)\n\n- one\n- two' }),
    skeleton: el('Skeleton', { width: '100%', height: 24, rounded: true }),
    approval: el('ApprovalCard', { badge: 'Deploy', title: 'Ship 2.4 to production?',
      details: ['12 files changed', 'All checks green'], replyHint: 'Or reply in text',
      actions: [{ label: 'Approve', value: 'approve', variant: 'primary' },
        { label: 'Reject', value: 'reject', variant: 'destructive' }] }),
    tabs: el('Stack', { direction: 'horizontal', gap: 'sm' }, ['details-tab']),
    'details-tab': el('Badge', { text: 'Show details', variant: 'outline' }, [],
      { on: { press: { action: 'setState', params: { statePath: '/ui/tab', value: 'details' } } } }),
    overview: el('Text', { text: 'Overview panel' }, [],
      { visible: { $or: [{ $state: '/ui/tab', not: true }, { $state: '/ui/tab', eq: 'overview' }] } }),
    details: el('Text', { text: 'Details panel' }, [], { visible: { $state: '/ui/tab', eq: 'details' } }),
    watched: el('Text', { text: { $cond: { $state: '/ui/tab', eq: 'details' },
      $then: 'Showing details', $else: 'Showing overview' } }, [],
    { watch: { '/ui/tab': { action: 'setState', params: { statePath: '/ui/changed', value: true } } } }),
    tasks: el('Stack', { direction: 'vertical', gap: 'sm', className: 'tasks' }, ['task-row'],
      { repeat: { statePath: '/tasks', key: 'id' } }),
    'task-row': el('Stack', { direction: 'horizontal', gap: 'sm' }, ['task-title', 'task-remove']),
    'task-title': el('Text', { text: { $item: 'title' } }),
    'task-remove': el('Badge', { text: 'Remove', variant: 'destructive' }, [],
      { on: { press: { action: 'removeState', params: { statePath: '/tasks', index: { $index: true } } } } }),
    add: el('Badge', { text: 'Add task' }, [],
      { on: { press: { action: 'pushState', params: { statePath: '/tasks',
        value: { id: '$id', title: { $state: '/draft' } } } } } }),
    sep: el('Separator', { orientation: 'horizontal' }),
    form: el('Stack', { direction: 'vertical' }, ['bound', 'validate', 'changes']),
    bound: el('Text', { text: { $bindState: '/title' }, variant: 'muted' }),
    validate: el('Badge', { text: 'Validate' }, [],
      { on: { press: { action: 'validateForm', params: {} } } }),
    changes: el('Text', { text: 'Tab changed 1 time' }, [], { visible: { $state: '/ui/changed' } }),
    'invalid-alert': el('Alert', { title: 'Form incomplete', type: 'error' }, [],
      { visible: { $state: '/formValidation/valid', eq: false } }),
    bogus: el('Marquee', { text: 'not a component' }),
  },
};

const approval = {
  root: 'card',
  elements: {
    card: el('ApprovalCard', { badge: 'Deploy', title: 'Deploy 2.4 now?',
      details: ['Staging is green'], actions: [
        { label: 'Approve', value: 'approve deploy', variant: 'primary' },
        { label: 'Hold', value: 'hold deploy', variant: 'secondary' }] }),
  },
};

const hostile = {
  root: 'root',
  state: { payload: '<img src=x onerror="window.pwned=1">' },
  elements: {
    root: el('Stack', { direction: 'vertical', className: '" onmouseover="window.pwned=1' },
      ['text', 'image', 'avatar', 'markdown', 'script', 'templated', 'bad-alert', 'loop']),
    loop: el('Card', { title: 'a card inside itself' }, ['loop']),
    text: el('Text', { text: '<img src=x onerror="window.pwned=1">' }),
    image: el('Image', { src: 'javascript:window.pwned=1', alt: '<svg onload="window.pwned=1">' }),
    avatar: el('Avatar', { src: 'javascript:window.pwned=1', name: 'x" onerror="window.pwned=1' }),
    markdown: el('Markdown', { content: '<script>window.pwned=1</script>\n\n[click](javascript:window.pwned=1) and [ok](https://example.com)\n\n<img src=x onerror="window.pwned=1">' }),
    script: el('script', { text: 'window.pwned=1' }),
    templated: el('Text', { text: { $template: 'value: ${/payload}' }, onclick: 'window.pwned=1' }),
    'bad-alert': el('Alert', { title: { $state: '/payload' }, message: 'javascript:window.pwned=1' }),
  },
};

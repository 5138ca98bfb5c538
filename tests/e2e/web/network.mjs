// A person on a network that drops, lags or meets a server that stops answering: nothing sent
// meanwhile is missing afterwards, nothing is sent twice, and the page says when it is cut off.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { agentAPI, openConversation, sendText, shownTexts, web } from './browser.mjs';

const fast = 50 * 1024 * 1024;

// Messages of the conversation stored on the server with this text.
async function stored(content) {
  const page = await agentAPI('GET', `/api/conversations/${web.conversationID}/messages?limit=100`);
  return page.filter((d) => d.message.content === content).length;
}

function waitForTexts(wanted) {
  return web.page.waitForFunction((all) => {
    const shown = new Set([...document.querySelectorAll('.message .text')].map((n) => n.textContent));
    return all.every((t) => shown.has(t));
  }, {}, wanted);
}

// Drops the browser's connections until `during` is done, then lets it reconnect.
async function outage(during) {
  web.relay.cut();
  try {
    await web.page.waitForSelector('#live-status[data-state="offline"]');
    await during();
  } finally {
    web.relay.restore();
  }
  await web.page.waitForSelector('#live-status[data-state="open"]');
}

export function network() {
  describe('a flaky network', () => {
    test('a short drop replays what was missed: new messages, an edit, a reaction', async () => {
      await openConversation();
      const earlier = await sendText('said before the drop');
      await waitForTexts(['said before the drop']);
      await web.page.evaluate(() => { window.sameDocument = true; });
      await outage(async () => {
        for (const text of ['during the drop 1', 'during the drop 2', 'during the drop 3'])
          await sendText(text);
        await agentAPI('PATCH', `/api/messages/${earlier.id}`, { content: 'said before the drop, edited' });
        await agentAPI('POST', `/api/messages/${earlier.id}/reactions`, { emoji: '👀' });
      });
      await waitForTexts(['during the drop 1', 'during the drop 2', 'during the drop 3',
        'said before the drop, edited']);
      await web.page.waitForSelector(`.message[data-id="${earlier.id}"] .reaction[data-emoji="👀"]`);
      const texts = await shownTexts();
      assert.deepEqual(texts.slice(-4), ['said before the drop, edited', 'during the drop 1',
        'during the drop 2', 'during the drop 3']);
      assert.equal(await web.page.evaluate(() => window.sameDocument), true);
    });

    test('60 messages sent during an outage all show, in order, without a reload', async () => {
      const third = await (await fetch(`${web.directURL}/api/auth/register`, { method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ account_id: 'third', password: 'pw-123456' }) })).json();
      const sent = Array.from({ length: 60 }, (_, i) => `outage ${String(i).padStart(2, '0')}`);
      await outage(async () => {
        // More events than the server keeps for replay: the page must read them itself.
        for (const text of sent)
          await sendText(text);
        // And a conversation that began meanwhile.
        const call = (path, body) => fetch(`${web.directURL}${path}`, { method: 'POST',
          headers: { Authorization: `Bearer ${third.token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify(body) }).then((r) => r.json());
        const started = await call('/api/conversations', { username: 'human' });
        await call(`/api/conversations/${started.conversation.id}/messages`, { content: 'hello from a third' });
      });
      await waitForTexts(sent);
      const shown = (await shownTexts()).filter((t) => t.startsWith('outage'));
      assert.deepEqual(shown, sent);
      await web.page.waitForFunction(() => [...document.querySelectorAll('.conversation-item .last')]
        .some((n) => n.textContent === 'hello from a third'));
      assert.equal(await web.page.evaluate(() => window.sameDocument), true);
    });

    test('Enter, Enter and Send on a slow network send one message', async () => {
      await web.page.emulateNetworkConditions({ download: fast, upload: fast, latency: 1500 });
      try {
        await web.page.type('#message-input', 'sent once on a slow network');
        await web.page.keyboard.press('Enter');
        assert.equal(await web.page.$eval('#composer', (n) => n.getAttribute('aria-busy')), 'true');
        await web.page.keyboard.press('Enter');
        await web.page.$eval('#send', (button) => button.click());
        await web.page.waitForFunction(() => !document.querySelector('#composer[aria-busy]') &&
          document.querySelector('#message-input').value === '');
      } finally {
        await web.page.emulateNetworkConditions(null);
      }
      const mine = (await shownTexts()).filter((t) => t === 'sent once on a slow network');
      assert.equal(mine.length, 1);
      assert.equal(await stored('sent once on a slow network'), 1);
    });

    test('a server that stops answering shows as such, and what was sent then arrives once', async () => {
      await web.page.waitForSelector('#live-status[data-state="open"]');
      web.server.kill('SIGSTOP');
      try {
        // The stream goes quiet: the page notices without anyone doing anything.
        await web.page.waitForSelector('#live-status[data-state="offline"]');
        await web.page.type('#message-input', 'sent to a frozen server');
        await web.page.keyboard.press('Enter');
        await web.page.waitForFunction(() =>
          document.querySelector('#live-status').textContent === 'Server not answering');
        assert.equal(await web.page.$eval('#message-input', (n) => n.value), 'sent to a frozen server');
      } finally {
        web.server.kill('SIGCONT');
      }
      await web.page.waitForSelector('#live-status[data-state="open"]');
      await waitForTexts(['sent to a frozen server']);
      await web.page.waitForFunction(() => !document.querySelector('#composer[aria-busy]'));
      assert.equal((await shownTexts()).filter((t) => t === 'sent to a frozen server').length, 1);
      assert.equal(await stored('sent to a frozen server'), 1);
    });
  });
}

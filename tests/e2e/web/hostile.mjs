// What another user can send: documents nested or sized to exhaust the page, messages wide
// enough to push others off screen, attachments and pictures that would make the page load
// from elsewhere. Each is sent as found (the documents are in fixtures/) and the page must show
// everything else as usual.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { eventually } from './harness.mjs';
import { agentAPI, fixture, messageSelector, openConversation, postDocument, screenshot,
  sendText, shownTexts, web } from './browser.mjs';
import { hugeTemplate, repeatedTables } from './fixtures/large.mjs';

// DOM nodes (elements and text) inside a message's rich document.
function richNodes(id) {
  return web.page.$eval(`${messageSelector(id)} .json-render`, (root) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    let count = 0;
    while (walker.nextNode())
      count += 1;
    return count;
  });
}

// Every message within the list, every part of a message within it (what scrolls in a box of
// its own aside), my own reply on screen, no page scrolling sideways, the title in its header.
async function checkLayout(viewport, wideID) {
  await web.page.setViewport(viewport);
  await openConversation();
  await web.page.waitForSelector(`${messageSelector(wideID)} .jr-table`);
  const layout = await web.page.evaluate(() => {
    const list = document.querySelector('#messages').getBoundingClientRect();
    const outside = (rect, box) => rect.left < box.left - 1 || rect.right > box.right + 1;
    const wider = [...document.querySelectorAll('.message')].filter((m) =>
      outside(m.getBoundingClientRect(), list)).map((m) => m.dataset.id);
    const spilled = [...document.querySelectorAll('.message *')].filter((n) => {
      const rect = n.getBoundingClientRect();
      const message = n.closest('.message').getBoundingClientRect();
      // Inside a box that scrolls, a node may be wider: the box is what must fit. Nodes
      // not shown have no box.
      return rect.width > 0 && rect.height > 0 && !n.closest('.jr-table-wrap, pre, .visually-hidden') &&
          outside(rect, message);
    }).map((n) => n.className || n.tagName);
    const mine = [...document.querySelectorAll('.message.mine')].pop().getBoundingClientRect();
    const heading = document.querySelector('.conversation-header .heading').getBoundingClientRect();
    const title = document.querySelector('#conversation-title').getBoundingClientRect();
    return { wider, spilled, mineRight: mine.right,
      sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      titleInside: title.top >= heading.top - 1 && title.bottom <= heading.bottom + 1 };
  });
  assert.deepEqual(layout.wider, [], `at ${viewport.width} px`);
  assert.deepEqual(layout.spilled, [], `at ${viewport.width} px`);
  assert.ok(layout.mineRight <= viewport.width, `my reply ends at ${layout.mineRight}`);
  assert.ok(layout.sideways <= 1, `the page scrolls sideways by ${layout.sideways}px`);
  assert.ok(layout.titleInside, 'the title stays inside the header');
  await screenshot(`wide-${viewport.width}.png`);
}

export function hostile() {
  describe('a hostile sender', () => {
    test('history loads around documents nested deeper than any walk may go', async () => {
      await openConversation();
      for (let i = 0; i < 35; i += 1)
        await sendText(`around ${String(i).padStart(2, '0')}`);
      const props = await postDocument(await fixture('deep-props.json'));
      const visible = await postDocument(await fixture('deep-condition.json'));
      await sendText('around 35');
      // Live: both arrive and show what they can, and the message after them too.
      await web.page.waitForFunction(() => [...document.querySelectorAll('.message .text')]
        .some((n) => n.textContent === 'around 35'));
      for (const { id } of [props, visible])
        await web.page.waitForSelector(`${messageSelector(id)} .jr-invalid`);

      // Loaded: the newest page holds them, and reading back goes past them to the first.
      await openConversation();
      await eventually('every message around them', async () => {
        await web.page.$eval('.scroller', (node) => { node.scrollTop = 0; });
        return (await shownTexts()).includes('around 00');
      });
      const around = (await shownTexts()).filter((t) => t.startsWith('around'));
      assert.deepEqual(around, Array.from({ length: 36 }, (_, i) => `around ${String(i).padStart(2, '0')}`));
      for (const { id } of [props, visible]) {
        const note = await web.page.$eval(`${messageSelector(id)} .jr-invalid`, (n) => n.textContent);
        assert.match(note, /nested too deeply/);
      }
      assert.deepEqual(web.pageErrors, []);
    });

    test('a document past its budget shows a placeholder and costs no other message', async () => {
      const tables = await agentAPI('POST', `/api/conversations/${web.conversationID}/messages`,
        { kind: 'json_render', json_render_spec: repeatedTables() });
      const template = await agentAPI('POST', `/api/conversations/${web.conversationID}/messages`,
        { kind: 'json_render', json_render_spec: hugeTemplate() });
      await sendText('after the large ones');
      await web.page.waitForFunction(() => [...document.querySelectorAll('.message .text')]
        .some((n) => n.textContent === 'after the large ones'));
      for (const { id } of [tables, template]) {
        await web.page.waitForSelector(`${messageSelector(id)} .jr-too-large`);
        assert.ok(await richNodes(id) <= 10000);
      }
      // The drawing itself, timed in the page: it stops at its budget rather than building
      // millions of nodes. The time is reported; the bound is far above it, against a freeze.
      const drawn = await web.page.evaluate(async (source) => {
        const { renderDocument } = await import('/app/render.js');
        const started = performance.now();
        const doc = renderDocument(source, { reply: async () => {} });
        return { milliseconds: performance.now() - started,
          over: doc.node.querySelector('.jr-too-large')?.dataset.jrOver };
      }, repeatedTables());
      console.log(`a 200 KB document drew its placeholder in ${drawn.milliseconds.toFixed(0)} ms`);
      assert.equal(drawn.over, 'nodes');
      assert.ok(drawn.milliseconds < 5000, `${drawn.milliseconds} ms`);
      assert.deepEqual(web.pageErrors, []);
    });

    test('no message is wider than the list, on a phone and on a desktop', async () => {
      const wide = await postDocument(await fixture('wide.json'));
      await sendText(`A link with no place to break: https://example.com/${'segment/'.repeat(60)}end`);
      await agentAPI('POST', `/api/messages/${wide.id}/reactions`,
        { emoji: `${'a very long reaction '.repeat(12)}end` });
      await agentAPI('PATCH', `/api/conversations/${web.conversationID}`,
        { title: `Z${'\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308'.repeat(12)}algo` });
      await web.page.type('#message-input', 'my reply, right after the wide ones');
      await web.page.keyboard.press('Enter');
      await web.page.waitForFunction(() => [...document.querySelectorAll('.message.mine .text')]
        .some((n) => n.textContent === 'my reply, right after the wide ones'));
      try {
        for (const viewport of [{ width: 390, height: 844, isMobile: true }, { width: 1200, height: 900 }])
          await checkLayout(viewport, wide.id);
      } finally {
        await web.page.setViewport({ width: 1200, height: 900 });
      }
    });

    test('attachments from elsewhere are marked links and pictures load only when asked', async () => {
      const requested = [];
      const record = (request) => requested.push(request.url());
      web.page.on('request', record);
      try {
        const form = new FormData();
        form.append('content', 'a file, supposedly');
        form.append('attachment_url', 'https://example.com/files/%E2%80%AEgpj.exe');
        form.append('attachment_type', 'image');
        const linked = await agentAPI('POST', `/api/conversations/${web.conversationID}/messages`, form);
        const pictures = await postDocument(await fixture('external-images.json'));
        const link = `${messageSelector(linked.id)} a.attachment.external`;
        await web.page.waitForSelector(link);
        const shown = await web.page.$eval(link, (a) => ({ text: a.textContent, href: a.href,
          images: a.querySelectorAll('img').length }));
        assert.match(shown.text, /Link to example\.com/);
        assert.ok(shown.text.includes('gpj.exe'), shown.text);
        assert.ok(!/[\u202a-\u202e\u2066-\u2069]/.test(shown.text), 'no bidirectional controls');
        assert.equal(shown.images, 0);

        const card = messageSelector(pictures.id);
        await web.page.waitForSelector(`${card} .jr-load-image`);
        assert.equal(await web.page.$$eval(`${card} img`, (n) => n.length), 0);
        assert.deepEqual(requested.filter((u) => u.includes('example.com')), []);
        await web.page.click(`${card} .jr-load-image`);
        await web.page.waitForSelector(`${card} img[src="https://example.com/graph.png"], ${card} .jr-image-placeholder`);
        await eventually('the picture asked for', () =>
          requested.some((u) => u === 'https://example.com/graph.png'));
      } finally {
        web.page.off('request', record);
      }
    });
  });
}

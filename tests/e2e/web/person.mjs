// A person coming back to what they were doing: an approval answered stays answered, an edit
// in progress survives what else happens to its message, and the keyboard, errors and words
// work as they expect.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { agentAPI, fixture, messageSelector, openConversation, postDocument, web } from './browser.mjs';

const fast = 50 * 1024 * 1024;

async function stored(contents) {
  const page = await agentAPI('GET', `/api/conversations/${web.conversationID}/messages?limit=100`);
  return page.filter((d) => contents.includes(d.message.content)).length;
}

function cardState(id) {
  return web.page.$eval(`${messageSelector(id)} .jr-approval`, (card) => ({
    answer: card.dataset.answer,
    status: card.querySelector('.jr-reply-status').textContent,
    enabled: [...card.querySelectorAll('button')].filter((b) => !b.disabled).length,
  }));
}

export function person() {
  describe('a person coming back', () => {
    test('an answered approval stays answered, after a redraw in flight and after a reload', async () => {
      const values = ['approve rollout 2.5', 'hold rollout 2.5'];
      const card = await postDocument(await fixture('approval.json'));
      const approve = `${messageSelector(card.id)} button[data-value="approve rollout 2.5"]`;
      await web.page.waitForSelector(approve);
      // The button says what it will send, not only its label.
      assert.equal(await web.page.$eval(approve, (b) => b.textContent), 'Approvesends “approve rollout 2.5”');

      await web.page.emulateNetworkConditions({ download: fast, upload: fast, latency: 1500 });
      try {
        await web.page.click(approve);
        // While the reply is on its way the message is drawn again (a reaction); the card
        // stays shut, and more clicks send nothing.
        await agentAPI('POST', `/api/messages/${card.id}/reactions`, { emoji: '🚀' });
        await web.page.waitForSelector(`${messageSelector(card.id)} .reaction[data-emoji="🚀"]`);
        assert.equal((await cardState(card.id)).enabled, 0);
        await web.page.$$eval(`${messageSelector(card.id)} .jr-approval button`,
          (buttons) => buttons.forEach((b) => b.click()));
        await web.page.waitForFunction((selector) =>
          document.querySelector(selector).textContent === 'Sent “approve rollout 2.5”',
        {}, `${messageSelector(card.id)} .jr-reply-status`);
      } finally {
        await web.page.emulateNetworkConditions(null);
      }
      assert.equal(await stored(values), 1);

      await openConversation();
      await web.page.waitForSelector(`${messageSelector(card.id)} .jr-approval[data-answer]`);
      assert.deepEqual(await cardState(card.id),
        { answer: 'approve rollout 2.5', status: 'Answered “approve rollout 2.5”', enabled: 0 });

      // A second request answered by typing its value: that card is answered, the first keeps
      // its own answer.
      const second = await postDocument(await fixture('approval.json'));
      await web.page.waitForSelector(`${messageSelector(second.id)} .jr-approval button:not([disabled])`);
      await web.page.type('#message-input', 'hold rollout 2.5');
      await web.page.keyboard.press('Enter');
      await web.page.waitForSelector(`${messageSelector(second.id)} .jr-approval[data-answer="hold rollout 2.5"]`);
      assert.equal((await cardState(card.id)).answer, 'approve rollout 2.5');
    });

    test('an edit in progress survives a reaction and a reconnect', async () => {
      await web.page.type('#message-input', 'a message about to change');
      await web.page.keyboard.press('Enter');
      const handle = await web.page.waitForFunction(() => [...document.querySelectorAll('.message.mine')]
        .find((n) => n.querySelector('.text')?.textContent === 'a message about to change')?.dataset.id);
      const id = await handle.jsonValue();
      const message = messageSelector(id);
      await web.page.click(`${message} button.edit`);
      await web.page.waitForSelector(`${message} textarea.edit-input`);
      await web.page.keyboard.press('End');
      await web.page.keyboard.type(', with words typed before the reaction');
      const editing = () => web.page.$eval(`${message} textarea.edit-input`, (area) =>
        ({ value: area.value, focused: document.activeElement === area }));

      await agentAPI('POST', `/api/messages/${id}/reactions`, { emoji: '👍' });
      await web.page.waitForSelector(`${message} .reaction[data-emoji="👍"]`);
      assert.deepEqual(await editing(),
        { value: 'a message about to change, with words typed before the reaction', focused: true });
      await web.page.keyboard.type(' and after');

      web.relay.cut();
      await web.page.waitForSelector('#live-status[data-state="offline"]');
      web.relay.restore();
      await web.page.waitForSelector('#live-status[data-state="open"]');
      assert.equal((await editing()).value,
        'a message about to change, with words typed before the reaction and after');

      await web.page.click(`${message} .edit-form button[type="submit"]`);
      await web.page.waitForFunction((selector) => document.querySelector(selector)?.textContent ===
        'a message about to change, with words typed before the reaction and after', {}, `${message} .text`);
    });

    test('the keyboard reaches the message box first and Escape closes the emoji picker', async () => {
      await openConversation();
      // The first stop in tab order is the skip link, and it leads to the message box.
      const first = await web.page.evaluate(() => [...document.querySelectorAll('a[href], button, input, textarea, [tabindex]')]
        .find((n) => n.tabIndex >= 0 && !n.disabled)?.className);
      assert.equal(first, 'skip-link');
      await web.page.focus('.skip-link');
      await web.page.keyboard.press('Enter');
      assert.equal(await web.page.evaluate(() => document.activeElement.id), 'message-input');

      // Opening a conversation from the list puts focus in it.
      await web.page.click('.brand');
      await web.page.waitForSelector('.pane .hint');
      await web.page.click(`.conversation-item[data-id="${web.conversationID}"]`);
      await web.page.waitForFunction(() => document.activeElement?.id === 'message-input');

      // The history is drawn after the focus moves: wait for it before reaching into it.
      const add = '.message:last-child .add-reaction';
      await web.page.waitForSelector(add);
      await web.page.click(add);
      await web.page.waitForSelector('.message:last-child .emoji-choices:not([hidden])');
      await web.page.keyboard.press('Escape');
      await web.page.waitForSelector('.message:last-child .emoji-choices[hidden]', { hidden: true });
      assert.equal(await web.page.evaluate(() => document.activeElement.classList.contains('add-reaction')), true);
    });

    test('errors say what happened in words, and clear once it no longer holds', async () => {
      const cases = [
        ['nobody-here', 'Nobody has that username.'],
        ['ab', 'A username must be 3 to 32 characters long.'],
      ];
      for (const [username, said] of cases) {
        await web.page.$eval('#start-username', (input) => { input.value = ''; });
        await web.page.type('#start-username', username);
        await web.page.click('#start-form button[type="submit"]');
        await web.page.waitForFunction((text) =>
          document.querySelector('#notice .notice-text').textContent === text, {}, said);
      }
      await web.page.$eval('#start-username', (input) => { input.value = ''; });
      await web.page.type('#start-username', 'agent');
      await web.page.click('#start-form button[type="submit"]');
      await web.page.waitForSelector('#notice', { hidden: true });
    });
  });
}

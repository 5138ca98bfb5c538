import { test } from 'node:test';
import assert from 'node:assert/strict';

import { answeredCards } from '../../../web/app/approvals.js';

const card = (id, ...values) => ({ id, mine: false, text: null, values: new Set(values) });
const reply = (id, text, mine = true) => ({ id, mine, text, values: null });

test('a reply answers the newest open card that offers its value', () => {
  const cases = [
    ['a card and its reply', [card('c1', 'yes', 'no'), reply('r1', 'yes')], { c1: 'yes' }],
    ['a reply before the card', [reply('r1', 'yes'), card('c1', 'yes', 'no')], {}],
    ['a reply by the other side', [card('c1', 'yes'), reply('r1', 'yes', false)], {}],
    ['a reply with another value', [card('c1', 'yes'), reply('r1', 'maybe')], {}],
    ['two cards, one reply: the newer', [card('c1', 'yes'), card('c2', 'yes'), reply('r1', 'yes')], { c2: 'yes' }],
    ['two cards, two replies', [card('c1', 'yes'), card('c2', 'yes'), reply('r1', 'yes'), reply('r2', 'yes')],
      { c2: 'yes', c1: 'yes' }],
    ['each card its own value', [card('c1', 'ship'), card('c2', 'hold'), reply('r1', 'ship')], { c1: 'ship' }],
  ];
  for (const [name, messages, answers] of cases)
    assert.deepEqual(Object.fromEntries(answeredCards(messages)), answers, name);
});

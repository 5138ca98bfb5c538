import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { Budget, DocumentError, OverBudget } from '../../../web/app/rich/budget.js';
import { condition, itemScope, resolve, same, scopeOf, template }
  from '../../../web/app/rich/expressions.js';

const state = {
  user: { name: 'Mara', admin: true },
  count: 3,
  items: [{ title: 'one' }, { title: 'two' }],
  tab: null,
};

function budget(limits = {}) {
  return new Budget({ nodes: 10000, text: 100000, milliseconds: 60000, ...limits });
}

function nested(depth, leaf, wrap) {
  let value = leaf;
  for (let i = 0; i < depth; i += 1)
    value = wrap(value);
  return value;
}

describe('dynamic props', () => {
  test('each expression reads what it names', () => {
    const inRepeat = itemScope(scopeOf(state), state.items[1], 1, '/items/1');
    const cases = [
      [{ $state: '/user/name' }, scopeOf(state), 'Mara'],
      [{ $state: '/missing' }, scopeOf(state), undefined],
      [{ $item: 'title' }, inRepeat, 'two'],
      [{ $item: 'title' }, scopeOf(state), undefined],
      [{ $item: true }, inRepeat, state.items[1]],
      [{ $item: '__proto__' }, inRepeat, undefined],
      [{ $index: true }, inRepeat, 1],
      [{ $cond: { $state: '/user/admin' }, $then: 'admin', $else: 'guest' }, scopeOf(state), 'admin'],
      [{ $cond: { $state: '/count', gt: 5 }, $then: 'many', $else: { $state: '/count' } }, scopeOf(state), 3],
      [{ $template: 'Hi ${/user/name}, ${/count} new' }, scopeOf(state), 'Hi Mara, 3 new'],
      [[{ $state: '/count' }, 'plain'], scopeOf(state), [3, 'plain']],
      [{ label: { $state: '/user/name' }, __proto__: 1 }, scopeOf(state), { label: 'Mara' }],
    ];
    for (const [value, scope, expected] of cases)
      assert.deepEqual(resolve(value, scope, budget()), expected, JSON.stringify(value));
  });

  test('values read from state are the state itself, not copies', () => {
    assert.equal(resolve({ $state: '/items' }, scopeOf(state), budget()), state.items);
  });

  test('two-way bindings record the paths they bind', () => {
    const scope = itemScope(scopeOf(state), state.items[0], 0, '/items/0');
    resolve({ a: { $bindState: '/user/name' }, b: { $bindItem: 'title' } }, scope, budget());
    assert.deepEqual([...scope.bound], ['/user/name', '/items/0/title']);
  });

  test('nesting past the limit is refused, not followed', () => {
    const deepProps = nested(2000, 'leaf', (v) => [v]);
    assert.throws(() => resolve(deepProps, scopeOf(state), budget()), DocumentError);
    const deepCond = nested(5000, 'leaf', (v) => ({ $cond: true, $then: v, $else: 2 }));
    assert.throws(() => resolve(deepCond, scopeOf(state), budget()), DocumentError);
    assert.deepEqual(resolve(nested(30, 'leaf', (v) => [v]), scopeOf(state), budget()),
      nested(30, 'leaf', (v) => [v]));
  });
});

describe('visibility conditions', () => {
  test('each form of condition', () => {
    const scope = itemScope(scopeOf(state), state.items[0], 0, '/items/0');
    const cases = [
      [true, true],
      [false, false],
      [{ $state: '/user/admin' }, true],
      [{ $state: '/tab' }, false],
      [{ $state: '/tab', not: true }, true],
      [{ $state: '/count', eq: 3 }, true],
      [{ $state: '/count', neq: 3 }, false],
      [{ $state: '/count', gt: 2 }, true],
      [{ $state: '/count', gte: 4 }, false],
      [{ $state: '/count', lt: '4' }, false],
      [{ $state: '/user/name', lte: 'Zed' }, true],
      [{ $state: '/user', eq: { admin: true, name: 'Mara' } }, true],
      [{ $item: 'title', eq: 'one' }, true],
      [{ $index: true, eq: 1 }, false],
      [[{ $state: '/user/admin' }, { $state: '/count', eq: 3 }], true],
      [{ $and: [{ $state: '/user/admin' }, { $state: '/tab' }] }, false],
      [{ $or: [{ $state: '/tab' }, { $state: '/count' }] }, true],
      [{ $state: '/count', eq: { $state: '/count' } }, true],
      [{ something: 'else' }, false],
      ['text', false],
    ];
    for (const [c, expected] of cases)
      assert.equal(condition(c, scope, budget()), expected, JSON.stringify(c));
  });

  test('5,000 nested $and are refused rather than overflowing the stack', () => {
    const deep = nested(5000, { $state: '/user/admin' }, (v) => ({ $and: [v] }));
    assert.throws(() => condition(deep, scopeOf(state), budget()), DocumentError);
  });
});

describe('templates', () => {
  test('references become text; what is missing becomes nothing', () => {
    const cases = [
      ['${/user/name}', 'Mara'],
      ['${ /count }!', '3!'],
      ['${/missing}|${/tab}', '|'],
      ['${/items/0}', '{"title":"one"}'],
      ['no references', 'no references'],
      ['unclosed ${/user/name', 'unclosed ${/user/name'],
    ];
    for (const [text, expected] of cases)
      assert.equal(template(text, state, budget()), expected, text);
  });

  test('a template that would make more text than the budget allows stops', () => {
    assert.throws(() => template('${/w}'.repeat(400000), { w: 'w' }, budget()), OverBudget);
    assert.throws(() => template('${/big}', { big: 'x'.repeat(200) }, budget({ text: 100 })), OverBudget);
    assert.throws(() => template('${/list}', { list: Array(100).fill('abcdef') }, budget({ text: 100 })),
      OverBudget);
  });
});

describe('equality', () => {
  test('compares JSON values deeply, without recursion', () => {
    const deepA = nested(20000, 1, (v) => [v]);
    const deepB = nested(20000, 1, (v) => [v]);
    assert.equal(same(deepA, deepB, budget()), true);
    assert.equal(same({ a: [1, { b: 2 }] }, { a: [1, { b: 3 }] }, budget()), false);
    assert.equal(same({ a: 1 }, { a: 1, b: undefined }, budget()), false);
    assert.equal(same([1], { 0: 1 }, budget()), false);
  });
});

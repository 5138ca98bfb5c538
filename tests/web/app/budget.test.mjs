import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Budget, OverBudget, documentLimits } from '../../../web/app/rich/budget.js';

test('the limits of one document', () => {
  assert.deepEqual({ ...documentLimits }, { nodes: 10000, text: 100000, milliseconds: 500 });
});

test('each budget stops its drawing at its limit and names it', () => {
  let clock = 0;
  const make = () => new Budget({ nodes: 3, text: 10, milliseconds: 100 }, () => clock);
  const cases = [
    ['nodes', (b) => { for (let i = 0; i < 4; i += 1) b.node(); }],
    ['text', (b) => { b.chars(6); b.chars(5); }],
    ['time', (b) => { clock += 101; for (let i = 0; i < 64; i += 1) b.step(); }],
  ];
  for (const [what, spend] of cases) {
    clock = 0;
    const budget = make();
    assert.throws(() => spend(budget), (error) => error instanceof OverBudget && error.what === what, what);
  }
  clock = 0;
  const within = make();
  within.node();
  within.node();
  within.node();
  within.chars(10);
  assert.equal(within.textLeft(), 0);
});

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { childPointer, maxPointerSteps, parsePointer, readPointer, writePointer } from '../../../web/app/rich/pointer.js';

describe('state pointers', () => {
  test('parse escapes and refuse what is not a pointer or reaches a prototype', () => {
    const cases = [
      ['', []],
      ['/a/b', ['a', 'b']],
      ['/a~1b/c~0d', ['a/b', 'c~d']],
      ['/', ['']],
      ['a/b', null],
      ['/__proto__/x', null],
      ['/a/constructor', null],
      [42, null],
    ];
    for (const [path, parts] of cases)
      assert.deepEqual(parsePointer(path), parts, String(path));
    assert.equal(childPointer('/items', 'a/b~c'), '/items/a~1b~0c');
  });

  test('read own values only, and array elements by plain indexes', () => {
    const state = { list: [{ name: 'first' }], empty: null, text: 'abc' };
    const cases = [
      ['/list/0/name', 'first'],
      ['/list/00/name', undefined],
      ['/list/-', undefined],
      ['/list/length', undefined],
      ['/text/0', undefined],
      ['/empty', null],
      ['/toString', undefined],
      ['', state],
    ];
    for (const [path, value] of cases)
      assert.equal(readPointer(state, path), value, path);
  });

  test('a write returns a new state that shares what it did not change', () => {
    const state = { ui: { tab: 'a' }, list: [1, 2], kept: { deep: [1] } };
    const next = writePointer(state, '/ui/tab', 'b');
    assert.deepEqual(next, { ui: { tab: 'b' }, list: [1, 2], kept: { deep: [1] } });
    assert.equal(state.ui.tab, 'a');
    assert.equal(next.kept, state.kept);
    assert.notEqual(next.ui, state.ui);
    assert.deepEqual(writePointer(state, '/list/-', 3).list, [1, 2, 3]);
    assert.deepEqual(writePointer(state, '/made/along/the/way', 1).made, { along: { the: { way: 1 } } });
    for (const path of ['', '/list/5', '/list/x', 'no-slash', '/__proto__/polluted'])
      assert.equal(writePointer(state, path, 1), null, path);
    assert.equal({}.polluted, undefined);
  });

  test('a pointer longer than any state needs is refused', () => {
    const path = '/a'.repeat(maxPointerSteps + 1);
    assert.equal(parsePointer(path), null);
    assert.equal(readPointer({}, path), undefined);
    assert.equal(writePointer({}, path, 1), null);
    assert.equal(parsePointer('/a'.repeat(maxPointerSteps)).length, maxPointerSteps);
  });
});

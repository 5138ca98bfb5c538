import { test } from 'node:test';
import assert from 'node:assert/strict';

import { EventStreamParser, StreamBroken, maxLine } from '../../../web/app/sse.js';

const stream = ': connected\n\nid: 41\n\n' +
  'id: 42\nevent: message.new\ndata: {"data":{"id":"m1"},"type":"message.new"}\n\n' +
  ': keep-alive\n\n' +
  'id: 43\r\nevent: resync\r\ndata: {"data":null,"type":"resync"}\r\n\r\n';

const frames = [
  { comment: 'connected' },
  { id: '41' },
  { event: 'message.new', data: '{"data":{"id":"m1"},"type":"message.new"}', id: '42' },
  { comment: 'keep-alive' },
  { event: 'resync', data: '{"data":null,"type":"resync"}', id: '43' },
];

test('reads comment, ID-only and event frames, whole or cut into any pieces', () => {
  assert.deepEqual(new EventStreamParser().push(stream), frames);
  for (const size of [1, 2, 3, 7, 64]) {
    const parser = new EventStreamParser();
    const out = [];
    for (let i = 0; i < stream.length; i += size)
      out.push(...parser.push(stream.slice(i, i + size)));
    assert.deepEqual(out, frames, `pieces of ${size}`);
  }
});

test('joins data lines, ignores unknown fields and IDs holding NUL', () => {
  const parser = new EventStreamParser();
  assert.deepEqual(parser.push('event: x\ndata: a\ndata:b\nretry: 5\nid: 1\0\n\n'),
    [{ event: 'x', data: 'a\nb', id: undefined }]);
});

test('a line longer than the limit ends the stream as broken', () => {
  const parser = new EventStreamParser();
  assert.throws(() => {
    for (let sent = 0; sent <= maxLine; sent += 1024 * 1024)
      parser.push('x'.repeat(1024 * 1024));
  }, StreamBroken);
});

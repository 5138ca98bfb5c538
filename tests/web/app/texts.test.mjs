import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { attachmentsOf, describeAttachment, orderKey, preview } from '../../../web/app/model.js';
import { cleanText, sayError } from '../../../web/app/texts.js';

describe('texts', () => {
  test('server errors in words a person uses', () => {
    const cases = [
      ['account_id must be 3-32 characters', 'An account ID must be 3 to 32 characters long.'],
      ['invalid credentials', 'The account ID or the password is wrong.'],
      ['user not found', 'Nobody has that username.'],
      ['failed to send message', 'Failed to send message.'],
      ['account_id conflicts with x_y', 'Account ID conflicts with x y.'],
      ['', 'Something went wrong. Please try again.'],
    ];
    for (const [said, meant] of cases)
      assert.equal(sayError(said), meant, said);
  });

  test('names lose what reorders or piles up', () => {
    assert.equal(cleanText('\u202egpj.exe'), 'gpj.exe');
    assert.equal(cleanText('a\u2066b\u2069c\u200f'), 'abc');
    assert.equal(cleanText(`Z${'\u0301'.repeat(40)}`), `Z${'\u0301'.repeat(4)}`);
    assert.equal(cleanText('👍🏽 ❤️ é'), '👍🏽 ❤️ é');
    assert.equal(cleanText(undefined), '');
  });
});

describe('messages', () => {
  const origin = 'https://chat.example';

  test('order follows creation time to the nanosecond, then the ID', () => {
    const keys = [
      { id: 'b', created_at: '2026-01-01T00:00:01Z' },
      { id: 'a', created_at: '2026-01-01T00:00:00.5Z' },
      { id: 'c', created_at: '2026-01-01T00:00:00.123456789Z' },
      { id: 'd', created_at: '2026-01-01T00:00:00.5Z' },
    ].map((m) => [orderKey(m), m.id]).sort(([x], [y]) => (x < y ? -1 : 1)).map(([, id]) => id);
    assert.deepEqual(keys, ['c', 'a', 'd', 'b']);
  });

  test('attachments: uploads of this server are shown, any other address is only a link', () => {
    const cases = [
      [{ url: '/static/uploads/1.png', type: 'image' },
        { url: `${origin}/static/uploads/1.png`, own: true, image: true, name: '1.png', host: 'chat.example' }],
      [{ url: `${origin}/static/uploads/r.zip`, type: 'file' },
        { url: `${origin}/static/uploads/r.zip`, own: true, image: false, name: 'r.zip', host: 'chat.example' }],
      [{ url: 'https://example.com/x/%E2%80%AEgpj.exe', type: 'image' },
        { url: 'https://example.com/x/%E2%80%AEgpj.exe', own: false, image: false, name: 'gpj.exe', host: 'example.com' }],
      [{ url: `${origin}/api/users/me`, type: 'image' },
        { url: `${origin}/api/users/me`, own: false, image: false, name: 'me', host: 'chat.example' }],
      [{ url: 'javascript:alert(1)', type: 'file' }, null],
    ];
    for (const [attachment, shown] of cases)
      assert.deepEqual(describeAttachment(attachment, origin), shown, attachment.url);
    assert.deepEqual(attachmentsOf({ attachment_url: '/a', attachment_type: 'image' }), [{ url: '/a', type: 'image' }]);
  });

  test('the list line of a message', () => {
    const cases = [
      [undefined, 'No messages yet'],
      [{ deleted: true, content: 'x' }, 'Deleted message'],
      [{ content: '  hi\u202e  ' }, 'hi'],
      [{ kind: 'json_render' }, 'Interactive card'],
      [{ attachments: [{ url: '/a' }, { url: '/b' }] }, 'Attachments'],
    ];
    for (const [message, line] of cases)
      assert.equal(preview(message), line);
  });
});

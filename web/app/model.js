// What the app knows about messages apart from the page: their order, whether two copies are
// the same version, their attachments and the line a conversation list shows for them.
import { cleanText } from './texts.js';

// A key that sorts messages as the server pages them: by creation time (to the nanosecond),
// then by ID.
export function orderKey(message) {
  const created = String(message.created_at ?? '');
  const parts = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?Z$/.exec(created);
  const time = parts ? `${parts[1]}.${(parts[2] ?? '').padEnd(9, '0')}`
    : new Date(Date.parse(created) || 0).toISOString().replace('Z', '000000');
  return `${time}|${message.id}`;
}

// Whether two copies of a message show the same thing (the stream echoing what the page shows).
export function sameVersion(a, b) {
  return a.updated_at === b.updated_at && a.edited === b.edited && a.deleted === b.deleted &&
      a.content === b.content;
}

export function attachmentsOf(message) {
  if (Array.isArray(message.attachments) && message.attachments.length)
    return message.attachments;
  if (message.attachment_url)
    return [{ url: message.attachment_url, type: message.attachment_type || 'file' }];
  return [];
}

// How to show an attachment's address: {url, own, image, name, host}. `own` is a file uploaded
// to this server (`origin`), which may be shown and loaded; any other address is only a link.
// Null for an address that is not http(s).
export function describeAttachment(attachment, origin) {
  let url;
  try {
    url = new URL(String(attachment?.url ?? '').trim(), origin);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:')
    return null;
  const own = url.origin === origin && url.pathname.startsWith('/static/uploads/');
  let name = url.pathname.split('/').pop() || '';
  try {
    name = decodeURIComponent(name);
  } catch {
    // keep the name as it is written
  }
  return { url: url.href, own, image: own && attachment.type === 'image',
    name: cleanText(name) || 'file', host: cleanText(url.host) };
}

// The line under a conversation's name in the list.
export function preview(message) {
  if (!message)
    return 'No messages yet';
  if (message.deleted)
    return 'Deleted message';
  if (typeof message.content === 'string' && message.content.trim())
    return cleanText(message.content.trim().slice(0, 200));
  if (message.kind === 'json_render')
    return 'Interactive card';
  if (attachmentsOf(message).length)
    return attachmentsOf(message).length > 1 ? 'Attachments' : 'Attachment';
  return 'New message';
}

// Reads the server's event stream as it arrives, in pieces of any size: comment frames, event
// frames with their type, data and ID, and frames that carry only an ID (a replaying stream
// starts with one). A line longer than `maxLine` characters ends the stream as broken rather
// than being held without bound.

export const maxLine = 16 * 1024 * 1024;

export class StreamBroken extends Error {}

export class EventStreamParser {
  constructor() {
    this.buffer = '';
    this.checked = 0;  // the buffer holds no line end before this index
    this.frame = { event: '', data: [], id: undefined, comment: undefined };
  }

  // The frames completed by `text`: {comment}, {id} or {event, data, id}.
  push(text) {
    this.buffer += text;
    const out = [];
    let start = 0;
    for (;;) {
      const from = Math.max(start, this.checked);
      const lf = this.buffer.indexOf('\n', from);
      const cr = this.buffer.indexOf('\r', from);
      let end = lf < 0 ? cr : cr < 0 ? lf : Math.min(lf, cr);
      if (end < 0)
        break;
      let next = end + 1;
      if (this.buffer[end] === '\r') {
        // A CR at the end of the piece may be the first half of a CRLF.
        if (end + 1 === this.buffer.length)
          break;
        if (this.buffer[end + 1] === '\n')
          next = end + 2;
      }
      this.line(this.buffer.slice(start, end), out);
      start = next;
    }
    this.buffer = this.buffer.slice(start);
    // A CR left at the end is looked at again with the next piece.
    this.checked = this.buffer.endsWith('\r') ? this.buffer.length - 1 : this.buffer.length;
    if (this.buffer.length > maxLine)
      throw new StreamBroken('event stream line too long');
    return out;
  }

  line(text, out) {
    const frame = this.frame;
    if (text === '') {
      if (frame.data.length)
        out.push({ event: frame.event || 'message', data: frame.data.join('\n'), id: frame.id });
      else if (frame.id !== undefined)
        out.push({ id: frame.id });
      else if (frame.comment !== undefined)
        out.push({ comment: frame.comment });
      this.frame = { event: '', data: [], id: undefined, comment: undefined };
      return;
    }
    const colon = text.indexOf(':');
    if (colon === 0) {
      frame.comment = text.slice(1).replace(/^ /, '');
      return;
    }
    const field = colon < 0 ? text : text.slice(0, colon);
    const value = colon < 0 ? '' : text.slice(colon + 1).replace(/^ /, '');
    if (field === 'event')
      frame.event = value;
    else if (field === 'data')
      frame.data.push(value);
    else if (field === 'id' && !value.includes('\0'))
      frame.id = value;
  }
}

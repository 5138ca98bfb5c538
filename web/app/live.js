// The server's event stream, kept open: EventSource retries a dropped connection by itself, and
// when the server refuses it outright (the stream closes) this opens a new one after a growing
// pause. Every reconnect is reported, because events sent meanwhile are not replayed.

const eventTypes = ['message.new', 'message.edited', 'message.deleted', 'reaction.added',
  'reaction.removed', 'presence.updated'];

export class LiveEvents {
  constructor({ url, onEvent, onReconnect, onRefused, onStatus }) {
    this.url = url;
    this.onRefused = onRefused;
    this.onEvent = onEvent;
    this.onReconnect = onReconnect;
    this.onStatus = onStatus;
    this.source = null;
    this.timer = 0;
    this.delay = 1000;
    this.everOpen = false;
  }

  start() {
    this.stop();
    const source = new EventSource(this.url());
    this.source = source;
    this.onStatus('connecting');
    source.addEventListener('open', () => {
      this.delay = 1000;
      this.onStatus('open');
      if (this.everOpen)
        this.onReconnect();
      this.everOpen = true;
    });
    source.addEventListener('error', () => {
      if (source !== this.source)
        return;
      this.onStatus('reconnecting');
      if (source.readyState === EventSource.CLOSED) {
        this.onRefused();
        this.timer = setTimeout(() => this.start(), this.delay);
        this.delay = Math.min(this.delay * 2, 30000);
      }
    });
    for (const type of eventTypes) {
      source.addEventListener(type, (event) => {
        let envelope;
        try {
          envelope = JSON.parse(event.data);
        } catch {
          return;
        }
        if (envelope && typeof envelope === 'object')
          this.onEvent(type, envelope.data);
      });
    }
  }

  stop() {
    clearTimeout(this.timer);
    if (this.source) {
      this.source.close();
      this.source = null;
    }
  }
}

// The server's event stream, kept open. It is read with fetch rather than EventSource so that
// every reconnect can say where it left off (Last-Event-ID) and so that its keep-alive comments
// can be seen: a server that stops sending them is checked on, and reported when it does not
// answer. The stream is opened with replay=1, so a reconnect gets exactly the events it missed,
// or a "resync" event when the server can no longer vouch for them.
import { EventStreamParser } from './sse.js';

const eventTypes = new Set(['message.new', 'message.edited', 'message.deleted', 'reaction.added',
  'reaction.removed', 'presence.updated']);

const firstDelay = 1000;
const longestDelay = 30000;
// How long the server may stay quiet beyond its keep-alive interval before it is checked on,
// and how long the check may take.
const quietGrace = 2000;
const checkTimeout = 5000;
// Until two keep-alives have been seen, the server's usual interval is assumed.
const assumedKeepAlive = 25000;
const longestKeepAlive = 600000;

export class LiveEvents {
  // `url()` is the stream's address; `onEvent(type, data)` gets each event;
  // `onOpen({resumed})` is called when a stream starts (resumed: it carries on from an earlier
  // one, and replays what that missed); `onResync()` when missed events cannot be replayed;
  // `onRefused(status)` when the server refuses the stream; `onStatus(state)` with 'open',
  // 'connecting', 'reconnecting' or 'offline'.
  constructor({ url, onEvent, onOpen, onResync, onRefused, onStatus }) {
    Object.assign(this, { url, onEvent, onOpen, onResync, onRefused, onStatus });
    this.lastID = undefined;
    this.delay = firstDelay;
    this.keepAlive = assumedKeepAlive;
    this.running = false;
    this.generation = 0;
    this.onOnline = () => this.reconnectSoon(0);
    this.onOffline = () => this.onStatus('offline');
  }

  start() {
    this.running = true;
    window.addEventListener('online', this.onOnline);
    window.addEventListener('offline', this.onOffline);
    this.onStatus('connecting');
    this.connect();
  }

  stop() {
    this.running = false;
    this.generation += 1;
    window.removeEventListener('online', this.onOnline);
    window.removeEventListener('offline', this.onOffline);
    clearTimeout(this.retryTimer);
    clearTimeout(this.quietTimer);
    this.abort?.abort();
  }

  // Ends the current connection (if any) and opens a new one after `delay` milliseconds.
  reconnectSoon(delay) {
    if (!this.running)
      return;
    this.generation += 1;
    clearTimeout(this.quietTimer);
    clearTimeout(this.retryTimer);
    this.abort?.abort();
    this.retryTimer = setTimeout(() => this.connect(), delay);
  }

  retry() {
    this.reconnectSoon(this.delay);
    this.delay = Math.min(this.delay * 2, longestDelay);
  }

  async connect() {
    const generation = ++this.generation;
    const current = () => this.running && generation === this.generation;
    const abort = new AbortController();
    this.abort = abort;
    const headers = { Accept: 'text/event-stream' };
    const resumed = this.lastID !== undefined;
    if (resumed)
      headers['Last-Event-ID'] = this.lastID;
    // A server that takes the connection but never answers counts as offline.
    const answerTimer = setTimeout(() => {
      if (current())
        this.onStatus('offline');
    }, checkTimeout);
    let response;
    try {
      response = await fetch(this.url(), { headers, cache: 'no-store', signal: abort.signal });
    } catch {
      clearTimeout(answerTimer);
      if (current()) {
        this.onStatus('offline');
        this.retry();
      }
      return;
    }
    clearTimeout(answerTimer);
    if (!current()) {
      abort.abort();
      return;
    }
    if (!response.ok || !response.body) {
      this.onStatus('reconnecting');
      this.onRefused(response.status);
      this.retry();
      return;
    }
    this.delay = firstDelay;
    this.onStatus('open');
    this.heard();
    this.read(response.body, current, resumed).catch(() => {
      if (current()) {
        this.onStatus('reconnecting');
        this.retry();
      }
    });
  }

  async read(body, current, resumed) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    const parser = new EventStreamParser();
    let opened = false;
    let lastKeepAlive;
    for (;;) {
      const { done, value } = await reader.read();
      if (!current())
        return;
      if (done)
        throw new Error('the event stream ended');
      this.heard();
      for (const frame of parser.push(decoder.decode(value, { stream: true }))) {
        if (frame.id !== undefined)
          this.lastID = frame.id;
        if (frame.comment === 'keep-alive') {
          const now = Date.now();
          if (lastKeepAlive !== undefined)
            this.keepAlive = Math.min(now - lastKeepAlive, longestKeepAlive);
          lastKeepAlive = now;
        }
        // The stream has started once it says where it starts (or replays from).
        if (!opened && (frame.id !== undefined || frame.event !== undefined)) {
          opened = true;
          this.onOpen({ resumed });
        }
        if (frame.event === 'resync')
          this.onResync();
        else if (eventTypes.has(frame.event))
          this.dispatch(frame);
        if (!current())
          return;
      }
    }
  }

  dispatch(frame) {
    let envelope;
    try {
      envelope = JSON.parse(frame.data);
    } catch {
      return;
    }
    if (envelope && typeof envelope === 'object')
      this.onEvent(frame.event, envelope.data);
  }

  // Something arrived: the server is there. If it then stays quiet longer than its keep-alive
  // interval, ask it whether it is.
  heard() {
    clearTimeout(this.quietTimer);
    const generation = this.generation;
    this.quietTimer = setTimeout(() => this.checkOn(generation), this.keepAlive + quietGrace);
  }

  async checkOn(generation) {
    if (!this.running || generation !== this.generation)
      return;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), checkTimeout);
    let answered = false;
    try {
      answered = (await fetch('/healthz', { cache: 'no-store', signal: abort.signal })).ok;
    } catch {
      answered = false;
    }
    clearTimeout(timer);
    if (!this.running || generation !== this.generation)
      return;
    if (answered) {
      // Alive, and sending keep-alives less often than thought.
      this.keepAlive = Math.min(this.keepAlive * 2, longestKeepAlive);
      this.heard();
      return;
    }
    this.onStatus('offline');
    this.retry();
  }
}

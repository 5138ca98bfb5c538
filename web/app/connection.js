// Whether this page is in touch with the server, as the person should see it: the state of the
// event stream, and whether a request has been waiting longer than `slowAfter` (a server that
// hangs keeps a stream open and says nothing, so the stream alone would still look live).

export const slowAfter = 5000;

const state = { stream: 'connecting', slow: 0 };
const listeners = new Set();

function changed() {
  for (const listener of listeners)
    listener(connectionState());
}

// 'open', 'connecting', 'reconnecting' or 'offline'.
export function setStreamState(stream) {
  if (state.stream === stream)
    return;
  state.stream = stream;
  changed();
}

// Watches a request: once it has waited `slowAfter` the page says the server is not answering,
// until it settles. Returns the promise it was given.
export function trackRequest(promise) {
  let late = false;
  const timer = setTimeout(() => {
    late = true;
    state.slow += 1;
    changed();
  }, slowAfter);
  const settle = () => {
    clearTimeout(timer);
    if (late) {
      state.slow -= 1;
      changed();
    }
  };
  promise.then(settle, settle);
  return promise;
}

// {state, text}: the word for the status line and its data-state value.
export function connectionState() {
  if (state.slow > 0)
    return { state: 'offline', text: 'Server not answering' };
  switch (state.stream) {
    case 'open': return { state: 'open', text: 'Live' };
    case 'connecting': return { state: 'connecting', text: 'Connecting…' };
    case 'reconnecting': return { state: 'reconnecting', text: 'Reconnecting…' };
    default: return { state: 'offline', text: 'Offline, trying again' };
  }
}

export function onConnectionChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Shows the server's push notifications and opens the conversation of the one clicked.
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('push', (event) => {
  let payload = {};
  try {
    payload = event.data ? event.data.json() : {};
  } catch {
    payload = {};
  }
  const text = (value, fallback) => (typeof value === 'string' ? value : fallback);
  const data = payload && typeof payload.data === 'object' && payload.data ? payload.data : {};
  event.waitUntil(self.registration.showNotification(text(payload.title, 'norvel'), {
    body: text(payload.body, 'New message'),
    tag: text(payload.tag, undefined),
    data: { url: text(data.url, '/') },
  }));
});

// Only a conversation address of this origin is opened, whatever the payload says.
function targetOf(notification) {
  const url = notification.data && notification.data.url;
  return typeof url === 'string' && /^\/dm\/[^/?#\\]+$/.test(url) ? url : '/';
}

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  const target = new URL(targetOf(event.notification), self.location.origin).href;
  event.waitUntil((async () => {
    const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
    for (const client of windows) {
      if (new URL(client.url).origin !== self.location.origin)
        continue;
      try {
        const opened = await client.navigate(target);
        if (opened)
          return opened.focus();
      } catch {
        // not controlled by this worker: open a new window below
      }
    }
    return self.clients.openWindow(target);
  })());
});

// Web Push, opt-in: a service worker at /sw.js, a subscription made with the server's VAPID key
// and registered with the server. Turning it off (or logging out) undoes all three.
import { api } from './api.js';

const preferenceKey = 'norvel.push';

function supported() {
  return 'serviceWorker' in navigator && 'PushManager' in window && 'Notification' in window;
}

function keyBytes(base64url) {
  const padded = base64url.replace(/-/g, '+').replace(/_/g, '/') +
      '='.repeat((4 - (base64url.length % 4)) % 4);
  return Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
}

async function enable(publicKey) {
  const permission = await Notification.requestPermission();
  if (permission !== 'granted')
    throw new Error('notifications are blocked in this browser');
  const registration = await navigator.serviceWorker.register('/sw.js', { scope: '/' });
  await navigator.serviceWorker.ready;
  let subscription = await registration.pushManager.getSubscription();
  if (!subscription) {
    subscription = await registration.pushManager.subscribe({
      userVisibleOnly: true,
      applicationServerKey: keyBytes(publicKey),
    });
  }
  const { endpoint, keys } = subscription.toJSON();
  await api.addPushSubscription({ endpoint, keys: { p256dh: keys.p256dh, auth: keys.auth } });
  localStorage.setItem(preferenceKey, 'on');
}

// Unsubscribes this browser and forgets the service worker; the server is told first, while the
// session is still valid.
export async function disablePush() {
  localStorage.removeItem(preferenceKey);
  if (!supported())
    return;
  const registration = await navigator.serviceWorker.getRegistration('/');
  if (!registration)
    return;
  const subscription = await registration.pushManager.getSubscription();
  if (subscription) {
    try {
      await api.removePushSubscription(subscription.endpoint);
    } catch {
      // the subscription ends below anyway; the server drops it when the push service says so
    }
    await subscription.unsubscribe();
  }
  await registration.unregister();
}

// Fills `container` with the notifications toggle when the server has push enabled.
export async function mountPushToggle(container, h, showError) {
  if (!supported())
    return;
  let config;
  try {
    config = await api.pushConfig();
  } catch {
    return;
  }
  if (!config.enabled || !config.vapid_public_key)
    return;
  const box = h('input', { type: 'checkbox', id: 'push-toggle' });
  box.checked = localStorage.getItem(preferenceKey) === 'on' && Notification.permission === 'granted';
  box.addEventListener('change', async () => {
    box.disabled = true;
    try {
      if (box.checked)
        await enable(config.vapid_public_key);
      else
        await disablePush();
    } catch (error) {
      box.checked = false;
      showError(`Notifications: ${error.message}`);
    } finally {
      box.disabled = false;
    }
  });
  container.replaceChildren(h('label', { class: 'push-toggle', for: 'push-toggle' }, box,
    ' Notifications'));
}

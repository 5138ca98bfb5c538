// The page around a conversation: the login form, the top bar (status, notifications, profile,
// log out), notices, the list of conversations and the navigation between addresses.
import { h } from './dom.js';
import { api, session } from './api.js';
import { connectionState, onConnectionChange } from './connection.js';
import { closeConversation, openConversation } from './conversation.js';
import { startLive, stopLive } from './events.js';
import { preview } from './model.js';
import { disablePush, mountPushToggle } from './push.js';
import { app, conversationPath, idFromLocation, nameOf, when } from './state.js';
import { cleanText, sayError } from './texts.js';

const root = document.getElementById('app');

// ---- notices -----------------------------------------------------------------------------------

// What the notice shows comes from one kind of action ("send", "title"...); that action
// succeeding later, or leaving for another page, clears it.
let noticeSource = null;

export function notice(message, source = null) {
  const area = document.getElementById('notice');
  if (!area)
    return;
  noticeSource = message ? source : null;
  area.querySelector('.notice-text').textContent = message;
  area.hidden = !message;
}

export function failed(error, source = null) {
  notice(sayError(error instanceof Error ? error.message : String(error)), source);
}

// The action `source` worked: a notice it left is no longer true.
export function succeeded(source) {
  if (noticeSource === source)
    notice('');
}

// ---- login -------------------------------------------------------------------------------------

export function showLogin(message = '') {
  stopLive();
  closeConversation();
  app.shell?.stopStatus();
  app.me = null;
  app.shell = null;
  app.loadStarted = false;
  document.title = 'norvel';
  const account = h('input', { id: 'account-id', name: 'account_id', autocomplete: 'username',
    required: true });
  const password = h('input', { id: 'password', name: 'password', type: 'password',
    autocomplete: 'current-password', required: true });
  const error = h('p', { id: 'login-error', class: 'error', role: 'alert' }, message);
  const busy = [];
  const submit = async (register) => {
    error.textContent = '';
    for (const control of busy)
      control.disabled = true;
    try {
      const answer = register ? await api.register(account.value.trim(), password.value)
        : await api.login(account.value.trim(), password.value);
      session.token = answer.token;
      await start();
    } catch (e) {
      error.textContent = sayError(e.message);
    } finally {
      for (const control of busy)
        control.disabled = false;
    }
  };
  const clearError = () => { error.textContent = ''; };
  account.addEventListener('input', clearError);
  password.addEventListener('input', clearError);
  const logIn = h('button', { type: 'submit', 'data-action': 'login' }, 'Log in');
  const register = h('button', { type: 'submit', class: 'secondary', 'data-action': 'register' },
    'Register');
  busy.push(logIn, register);
  const form = h('form', { id: 'login-form', class: 'login', on: {
    submit: (event) => {
      event.preventDefault();
      submit(event.submitter && event.submitter.dataset.action === 'register');
    },
  } },
  h('h1', {}, 'norvel'),
  h('label', { for: 'account-id' }, 'Account ID'), account,
  h('label', { for: 'password' }, 'Password'), password,
  error,
  h('div', { class: 'row' }, logIn, register));
  root.replaceChildren(h('main', { class: 'login-page' }, form));
  account.focus();
}

async function logout() {
  try {
    await disablePush();
  } catch {
    // the session ends anyway
  }
  try {
    await api.logout();
  } catch {
    // a token the server no longer knows is just as logged out
  }
  session.token = '';
  history.replaceState(null, '', '/');
  showLogin();
}

export function sessionEnded() {
  session.token = '';
  showLogin('Your session has ended. Please log in again.');
}

// ---- the shell ---------------------------------------------------------------------------------

function buildShell() {
  // The first stop for the keyboard: straight to where one writes.
  const skip = h('a', { href: '#message-input', class: 'skip-link', on: { click: (event) => {
    event.preventDefault();
    (document.getElementById('message-input') || document.getElementById('start-username'))
      ?.focus();
  } } }, 'Skip to the message box');
  const status = h('span', { id: 'live-status', class: 'live-status', role: 'status' });
  const showStatus = ({ state, text }) => {
    status.dataset.state = state;
    status.textContent = text;
  };
  showStatus(connectionState());
  const pushSlot = h('span', { id: 'push-slot' });
  const meButton = h('button', { id: 'me-button', class: 'link', type: 'button',
    'aria-haspopup': 'true', 'aria-expanded': 'false',
    on: { click: () => toggleProfile() } }, `@${nameOf(app.me)}`);
  const header = h('header', { class: 'topbar' },
    h('a', { href: '/', class: 'brand', on: { click: (e) => { e.preventDefault(); navigate(null); } } },
      'norvel'),
    status, pushSlot, meButton,
    h('button', { id: 'logout', type: 'button', class: 'secondary', on: { click: logout } },
      'Log out'));

  const usernameInput = h('input', { id: 'username-input', autocomplete: 'off', maxlength: 32 });
  const profile = h('form', { id: 'profile-form', class: 'panel', hidden: true, on: {
    submit: async (event) => {
      event.preventDefault();
      try {
        app.me = await api.setUsername(usernameInput.value.trim());
        meButton.textContent = `@${nameOf(app.me)}`;
        toggleProfile(false);
        succeeded('username');
      } catch (e) {
        failed(e, 'username');
      }
    },
    keydown: (event) => {
      if (event.key === 'Escape')
        toggleProfile(false);
    },
  } },
  h('label', { for: 'username-input' }, 'Username (leave it empty to show your account ID)'),
  usernameInput,
  h('div', { class: 'row' }, h('button', { type: 'submit' }, 'Save username'),
    h('button', { type: 'button', class: 'secondary', on: { click: () => toggleProfile(false) } },
      'Cancel')));

  const startInput = h('input', { id: 'start-username', placeholder: 'username',
    autocomplete: 'off', required: true });
  const startForm = h('form', { id: 'start-form', class: 'start', on: {
    submit: async (event) => {
      event.preventDefault();
      try {
        const details = await api.startConversation(startInput.value.trim());
        startInput.value = '';
        succeeded('start');
        await refreshConversations();
        navigate(details.conversation.id);
      } catch (e) {
        failed(e, 'start');
      }
    },
  } },
  h('label', { for: 'start-username' }, 'Start a conversation with'),
  h('div', { class: 'row' }, startInput, h('button', { type: 'submit' }, 'Start')));

  const list = h('ul', { id: 'conversation-list', class: 'conversations',
    'aria-label': 'Conversations' });
  const aside = h('nav', { class: 'sidebar', 'aria-label': 'Conversations' }, startForm, list);
  const pane = h('main', { id: 'pane', class: 'pane', 'aria-label': 'Conversation' });
  const noticeArea = h('div', { id: 'notice', class: 'notice', role: 'alert', hidden: true },
    h('span', { class: 'notice-text' }),
    h('button', { type: 'button', class: 'link', on: { click: () => notice('') } }, 'Dismiss'));
  root.replaceChildren(h('div', { class: 'shell' }, skip, header, profile, noticeArea,
    h('div', { class: 'body' }, aside, pane)));
  app.shell = { list, pane, status, pushSlot, profile, meButton, stopStatus: onConnectionChange(showStatus) };
  mountPushToggle(pushSlot, h, notice);
}

function toggleProfile(show) {
  const { profile, meButton } = app.shell;
  const visible = show === undefined ? profile.hidden : show;
  profile.hidden = !visible;
  meButton.setAttribute('aria-expanded', String(visible));
  if (visible) {
    const input = document.getElementById('username-input');
    input.value = app.me.username || '';
    input.select();
  } else {
    meButton.focus();
  }
}

// ---- conversation list -------------------------------------------------------------------------

function lastActivity(summary) {
  return (summary.last_message && summary.last_message.created_at) ||
      summary.conversation.created_at;
}

// Reads every conversation: the list has no cursor, so a full answer is asked again for more.
export async function refreshConversations() {
  let summaries;
  for (let limit = 200; ; limit *= 2) {
    summaries = await api.conversations(limit);
    if (summaries.length < limit)
      break;
  }
  if (!app.shell)
    return;
  summaries.sort((a, b) => Date.parse(lastActivity(b)) - Date.parse(lastActivity(a)));
  app.conversations = summaries;
  drawConversations();
}

let refreshQueued = null;
export function refreshConversationsSoon() {
  if (refreshQueued)
    return;
  refreshQueued = setTimeout(() => {
    refreshQueued = null;
    refreshConversations().then(() => succeeded('list'), (e) => failed(e, 'list'));
  }, 150);
}

export function drawConversations() {
  if (!app.shell)
    return;
  if (app.conversations === null) {
    app.shell.list.replaceChildren(h('li', { class: 'empty' }, 'Loading conversations…'));
    return;
  }
  const items = app.conversations.map((summary) => {
    const id = summary.conversation.id;
    const current = app.open && app.open.id === id;
    const title = cleanText(summary.conversation.title);
    return h('li', {},
      h('a', { href: conversationPath(id), class: 'conversation-item', 'data-id': id,
        'aria-current': current ? 'page' : undefined,
        on: { click: (event) => { event.preventDefault(); navigate(id); } } },
      h('span', { class: 'who' }, nameOf(summary.other_user)),
      title ? h('span', { class: 'title' }, title) : null,
      h('span', { class: 'last' }, preview(summary.last_message)),
      h('time', { datetime: lastActivity(summary) }, when(lastActivity(summary)))));
  });
  if (!items.length)
    items.push(h('li', { class: 'empty' }, 'No conversations yet.'));
  app.shell.list.replaceChildren(...items);
}

// ---- navigation --------------------------------------------------------------------------------

export function navigate(id) {
  const path = id ? conversationPath(id) : '/';
  if (window.location.pathname !== path)
    history.pushState(null, '', path);
  route();
}

export function route() {
  if (!app.shell)
    return;
  notice('');
  const id = idFromLocation();
  document.body.classList.toggle('in-conversation', Boolean(id));
  if (!id) {
    closeConversation();
    app.shell.pane.replaceChildren(h('p', { class: 'hint' },
      'Choose a conversation, or start one by username.'));
    drawConversations();
    return;
  }
  if (app.open && app.open.id === id)
    return;
  openConversation(id).catch((e) => failed(e, 'open'));
}

// ---- start -------------------------------------------------------------------------------------

export async function start() {
  if (!session.token) {
    showLogin();
    return;
  }
  try {
    app.me = await api.me();
  } catch (e) {
    if (e.status === 401)
      sessionEnded();
    else
      showLogin(sayError(e.message));
    return;
  }
  app.conversations = null;
  buildShell();
  // Lists and messages are read once the stream follows them, so nothing between is missed.
  await startLive();
  app.loadStarted = true;
  route();
  await refreshConversations().catch((e) => failed(e, 'list'));
}

// The app: login, the conversation list, one open conversation, and the live stream that keeps
// both current. Every text from the server is put in the page as text, never as markup.
import { h, clear, safeURL } from './dom.js';
import { api, session, sendFiles, ApiError } from './api.js';
import { LiveEvents } from './live.js';
import { mountPushToggle, disablePush } from './push.js';
import { renderDocument } from './render.js';

const quickEmoji = ['👍', '❤️', '😂', '🎉', '👀', '✅'];
const pageSize = 30;

const root = document.getElementById('app');
const app = {
  me: null,
  conversations: [],
  open: null,  // the open conversation, see openConversation
  live: null,
  shell: null,
};

// ---- small helpers -----------------------------------------------------------------------------

function when(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString();
}

function nameOf(profile) {
  return (profile && profile.username) || (profile && profile.account_id) || 'unknown';
}

function notice(message) {
  const area = document.getElementById('notice');
  if (!area)
    return;
  area.textContent = message;
  area.hidden = !message;
}

function failed(error) {
  notice(error instanceof Error ? error.message : String(error));
}

function conversationPath(id) {
  return `/dm/${encodeURIComponent(id)}`;
}

function preview(message) {
  if (!message)
    return 'No messages yet';
  if (message.deleted)
    return 'Deleted message';
  if (typeof message.content === 'string' && message.content.trim())
    return message.content.trim();
  if (message.kind === 'json_render')
    return 'Interactive card';
  if (message.attachments && message.attachments.length)
    return message.attachments.length > 1 ? 'Attachments' : 'Attachment';
  return 'New message';
}

// ---- login -------------------------------------------------------------------------------------

function showLogin(message = '') {
  stopLive();
  app.me = null;
  app.open = null;
  document.title = 'norvel';
  const account = h('input', { id: 'account-id', name: 'account_id', autocomplete: 'username',
    required: true });
  const password = h('input', { id: 'password', name: 'password', type: 'password',
    autocomplete: 'current-password', required: true });
  const error = h('p', { id: 'login-error', class: 'error', role: 'alert' }, message);
  const submit = async (register) => {
    error.textContent = '';
    try {
      const answer = register ? await api.register(account.value.trim(), password.value)
        : await api.login(account.value.trim(), password.value);
      session.token = answer.token;
      await start();
    } catch (e) {
      error.textContent = e.message;
    }
  };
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
  h('div', { class: 'row' },
    h('button', { type: 'submit', 'data-action': 'login' }, 'Log in'),
    h('button', { type: 'submit', class: 'secondary', 'data-action': 'register' }, 'Register')));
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

// ---- the shell ---------------------------------------------------------------------------------

function buildShell() {
  const status = h('span', { id: 'live-status', class: 'live-status', role: 'status',
    'data-state': 'connecting' }, 'Connecting…');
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

  const profile = h('form', { id: 'profile-form', class: 'panel', hidden: true, on: {
    submit: async (event) => {
      event.preventDefault();
      try {
        app.me = await api.setUsername(document.getElementById('username-input').value.trim());
        meButton.textContent = `@${nameOf(app.me)}`;
        toggleProfile(false);
        notice('');
      } catch (e) {
        failed(e);
      }
    },
  } },
  h('label', { for: 'username-input' }, 'Username (empty shows your account ID)'),
  h('input', { id: 'username-input', autocomplete: 'off', maxlength: 32 }),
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
        await refreshConversations();
        navigate(details.conversation.id);
      } catch (e) {
        failed(e);
      }
    },
  } },
  h('label', { for: 'start-username' }, 'Start a conversation with'),
  h('div', { class: 'row' }, startInput, h('button', { type: 'submit' }, 'Start')));

  const list = h('ul', { id: 'conversation-list', class: 'conversations',
    'aria-label': 'Conversations' });
  const aside = h('nav', { class: 'sidebar', 'aria-label': 'Conversations' }, startForm, list);
  const pane = h('section', { id: 'pane', class: 'pane', 'aria-label': 'Conversation' });
  const noticeArea = h('p', { id: 'notice', class: 'notice', role: 'alert', hidden: true });
  noticeArea.addEventListener('click', () => notice(''));
  root.replaceChildren(h('div', { class: 'shell' }, header, profile, noticeArea,
    h('div', { class: 'body' }, aside, pane)));
  app.shell = { list, pane, status, pushSlot, profile, meButton };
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
  }
}

// ---- conversation list -------------------------------------------------------------------------

function lastActivity(summary) {
  return (summary.last_message && summary.last_message.created_at) ||
      summary.conversation.created_at;
}

async function refreshConversations() {
  const summaries = await api.conversations();
  summaries.sort((a, b) => Date.parse(lastActivity(b)) - Date.parse(lastActivity(a)));
  app.conversations = summaries;
  drawConversations();
}

let refreshQueued = null;
function refreshConversationsSoon() {
  if (refreshQueued)
    return;
  refreshQueued = setTimeout(() => {
    refreshQueued = null;
    refreshConversations().catch(failed);
  }, 150);
}

function drawConversations() {
  const { list } = app.shell;
  const items = app.conversations.map((summary) => {
    const id = summary.conversation.id;
    const current = app.open && app.open.id === id;
    const title = summary.conversation.title;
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
  list.replaceChildren(...items);
}

// ---- navigation --------------------------------------------------------------------------------

function idFromLocation() {
  const match = /^\/dm\/([^/]+)$/.exec(window.location.pathname);
  if (!match)
    return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

function navigate(id) {
  const path = id ? conversationPath(id) : '/';
  if (window.location.pathname !== path)
    history.pushState(null, '', path);
  route();
}

function route() {
  if (!app.shell)
    return;
  const id = idFromLocation();
  document.body.classList.toggle('in-conversation', Boolean(id));
  if (!id) {
    app.open = null;
    app.shell.pane.replaceChildren(h('p', { class: 'hint' },
      'Choose a conversation, or start one by username.'));
    drawConversations();
    return;
  }
  if (app.open && app.open.id === id)
    return;
  openConversation(id).catch(failed);
}

// ---- one conversation --------------------------------------------------------------------------

function participantsOf(details) {
  const mine = details.participant_a.id === app.me.id;
  return { other: mine ? details.participant_b : details.participant_a };
}

async function openConversation(id) {
  const view = {
    id,
    details: null,
    messages: new Map(),  // id -> {message, sender, reactions, node}
    oldest: null,
    exhausted: false,
    loading: false,
    nodes: {},
  };
  app.open = view;
  drawConversations();
  app.shell.pane.replaceChildren(h('p', { class: 'hint' }, 'Loading…'));
  let details;
  try {
    details = await api.conversation(id);
  } catch (e) {
    if (app.open === view)
      app.shell.pane.replaceChildren(h('p', { class: 'error', role: 'alert' },
        `This conversation cannot be opened: ${e.message}`));
    return;
  }
  if (app.open !== view)
    return;
  view.details = details;
  drawConversationPane(view);
  await loadOlder(view);
  scrollToEnd(view);
}

function drawConversationPane(view) {
  const { other } = participantsOf(view.details);
  document.title = `${nameOf(other)} · norvel`;
  const presence = h('span', { id: 'presence', class: 'presence', role: 'status',
    'aria-live': 'polite' });
  const titleText = h('span', { id: 'conversation-title', class: 'conversation-title' });
  const titleInput = h('input', { id: 'title-input', maxlength: 120, autocomplete: 'off' });
  const titleForm = h('form', { id: 'title-form', class: 'panel', hidden: true, on: {
    submit: async (event) => {
      event.preventDefault();
      try {
        view.details = await api.setTitle(view.id, titleInput.value.trim());
        drawTitle(view);
        titleForm.hidden = true;
        refreshConversationsSoon();
      } catch (e) {
        failed(e);
      }
    },
  } },
  h('label', { for: 'title-input' }, 'Conversation title (empty clears it)'), titleInput,
  h('div', { class: 'row' }, h('button', { type: 'submit' }, 'Save title'),
    h('button', { type: 'button', class: 'secondary', on: { click: () => { titleForm.hidden = true; } } },
      'Cancel')));
  const header = h('header', { class: 'conversation-header' },
    h('button', { type: 'button', class: 'back secondary', 'aria-label': 'Back to conversations',
      on: { click: () => navigate(null) } }, '←'),
    h('div', { class: 'heading' }, h('h2', {}, nameOf(other)), titleText),
    presence,
    h('button', { type: 'button', class: 'secondary', id: 'rename', on: { click: () => {
      titleForm.hidden = !titleForm.hidden;
      if (!titleForm.hidden) {
        titleInput.value = view.details.conversation.title || '';
        titleInput.select();
      }
    } } }, 'Rename'));

  const older = h('p', { class: 'older hint', role: 'status' });
  const list = h('ol', { id: 'messages', class: 'messages', 'aria-label': 'Messages',
    tabindex: 0 });
  const scroller = h('div', { class: 'scroller', on: { scroll: () => {
    if (scroller.scrollTop < 120)
      loadOlder(view).catch(failed);
  } } }, older, list);

  const input = h('textarea', { id: 'message-input', rows: 2, placeholder: 'Write a message',
    'aria-label': 'Message', enterkeyhint: 'send' });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      composer.requestSubmit();
    }
  });
  const picker = h('input', { id: 'file-input', type: 'file', multiple: true, class: 'visually-hidden' });
  picker.addEventListener('change', () => {
    const files = [...picker.files];
    picker.value = '';
    upload(view, files);
  });
  const uploads = h('div', { id: 'uploads', class: 'uploads', 'aria-live': 'polite' });
  const composer = h('form', { id: 'composer', class: 'composer', on: {
    submit: async (event) => {
      event.preventDefault();
      const text = input.value.trim();
      if (!text)
        return;
      try {
        const message = await api.sendText(view.id, text);
        input.value = '';
        addMessage(view, { message, sender: app.me, reactions: null });
        scrollToEnd(view);
      } catch (e) {
        failed(e);
      }
    },
  } },
  h('label', { for: 'file-input', class: 'button secondary attach', tabindex: 0, role: 'button',
    'aria-label': 'Attach files', on: { keydown: (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        picker.click();
      }
    } } }, '📎'),
  picker, input, h('button', { type: 'submit' }, 'Send'));

  const pane = h('div', { class: 'conversation', 'data-id': view.id },
    header, titleForm, scroller, uploads, composer);
  // Files dropped anywhere on the conversation are sent to it. Entering and leaving its inner
  // elements fire in pairs: the count says when the drag has left the pane.
  let dragDepth = 0;
  const carriesFiles = (event) => [...(event.dataTransfer?.types || [])].includes('Files');
  pane.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event))
      return;
    dragDepth += 1;
    pane.classList.add('dropping');
  });
  pane.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0)
      pane.classList.remove('dropping');
  });
  pane.addEventListener('dragover', (event) => {
    if (carriesFiles(event))
      event.preventDefault();
  });
  pane.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    pane.classList.remove('dropping');
    const files = [...(event.dataTransfer.files || [])];
    if (files.length)
      upload(view, files);
  });
  view.nodes = { list, scroller, older, presence, titleText, uploads };
  app.shell.pane.replaceChildren(pane);
  drawTitle(view);
  drawPresence(view, view.details.watcher_presence && view.details.watcher_presence.online);
}

function drawTitle(view) {
  const title = view.details.conversation.title || '';
  view.nodes.titleText.textContent = title;
  view.nodes.titleText.hidden = !title;
}

function drawPresence(view, online) {
  const node = view.nodes.presence;
  node.dataset.online = online ? 'true' : 'false';
  node.textContent = online ? 'Agent watching' : 'No agent watching';
}

function scrollToEnd(view) {
  const { scroller } = view.nodes;
  scroller.scrollTop = scroller.scrollHeight;
}

async function loadOlder(view) {
  if (view.loading || view.exhausted)
    return;
  view.loading = true;
  const { scroller, older } = view.nodes;
  older.textContent = 'Loading earlier messages…';
  try {
    const page = await api.messages(view.id, view.oldest, pageSize);
    if (app.open !== view)
      return;
    const before = scroller.scrollHeight - scroller.scrollTop;
    for (const details of page) {
      if (!view.messages.has(details.message.id))
        addMessage(view, details, { atTop: true });
    }
    if (page.length)
      view.oldest = page[page.length - 1].message.id;
    if (page.length < pageSize)
      view.exhausted = true;
    older.textContent = view.exhausted ? 'Beginning of the conversation' : '';
    // Keep what the reader was looking at in place as older messages appear above it.
    scroller.scrollTop = scroller.scrollHeight - before;
  } finally {
    view.loading = false;
  }
  // A first page that does not fill the screen leaves nothing to scroll: read on.
  if (!view.exhausted && view.nodes.scroller.scrollHeight <= view.nodes.scroller.clientHeight)
    await loadOlder(view);
}

function senderFor(view, senderID) {
  const d = view.details;
  if (d.participant_a.id === senderID)
    return d.participant_a;
  if (d.participant_b.id === senderID)
    return d.participant_b;
  return null;
}

function addMessage(view, details, { atTop = false } = {}) {
  const id = details.message.id;
  if (view.messages.has(id)) {
    updateMessage(view, details.message);
    return;
  }
  const entry = { message: details.message, sender: details.sender ||
      senderFor(view, details.message.sender_id), reactions: details.reactions || [], node: null };
  view.messages.set(id, entry);
  entry.node = messageNode(view, entry);
  if (atTop)
    view.nodes.list.prepend(entry.node);
  else
    view.nodes.list.append(entry.node);
}

function updateMessage(view, message) {
  const entry = view.messages.get(message.id);
  // The same message again (the stream echoing a change already shown): keep the node, and
  // with it the reader's focus.
  if (!entry || JSON.stringify(entry.message) === JSON.stringify(message))
    return;
  entry.message = message;
  redraw(view, entry);
}

function redraw(view, entry) {
  const fresh = messageNode(view, entry);
  entry.node.replaceWith(fresh);
  entry.node = fresh;
}

function attachmentsOf(message) {
  if (Array.isArray(message.attachments) && message.attachments.length)
    return message.attachments;
  if (message.attachment_url)
    return [{ url: message.attachment_url, type: message.attachment_type || 'file' }];
  return [];
}

function attachmentNode(attachment) {
  const url = safeURL(attachment.url);
  if (!url)
    return h('span', { class: 'attachment broken' }, 'Attachment with an unusable address');
  let name = new URL(url).pathname.split('/').pop() || 'file';
  try {
    name = decodeURIComponent(name);
  } catch {
    // keep the name as it is written
  }
  if (attachment.type === 'image') {
    return h('a', { href: url, target: '_blank', rel: 'noopener noreferrer', class: 'attachment image' },
      h('img', { src: url, alt: `Image ${name}`, loading: 'lazy' }));
  }
  return h('a', { href: url, download: name, rel: 'noopener noreferrer', class: 'attachment file' },
    `📎 ${name}`);
}

function bodyNode(view, entry) {
  const { message } = entry;
  if (message.deleted)
    return h('p', { class: 'deleted' }, 'This message was deleted.');
  const parts = [];
  if (message.kind === 'json_render' && message.json_render_spec) {
    // The drawn document keeps its state (and an approval's answer) when the message around it
    // is drawn again, for a reaction say.
    const source = JSON.stringify(message.json_render_spec);
    if (!entry.rich || entry.rich.source !== source) {
      entry.rich = { source, node: renderDocument(message.json_render_spec, {
        reply: (text) => api.sendText(view.id, text).then((sent) => {
          addMessage(view, { message: sent, sender: app.me, reactions: null });
          scrollToEnd(view);
        }),
      }) };
    }
    parts.push(entry.rich.node);
  }
  if (typeof message.content === 'string' && message.content !== '')
    parts.push(h('p', { class: 'text' }, message.content));
  const attachments = attachmentsOf(message);
  if (attachments.length)
    parts.push(h('div', { class: 'attachments' }, attachments.map(attachmentNode)));
  return h('div', { class: 'body' }, parts);
}

function reactionsNode(view, entry) {
  const groups = new Map();
  for (const reaction of entry.reactions || []) {
    const group = groups.get(reaction.emoji) || { count: 0, mine: false };
    group.count += 1;
    group.mine = group.mine || reaction.user_id === app.me.id;
    groups.set(reaction.emoji, group);
  }
  // The answer is applied at once; the same change arriving from the stream changes nothing.
  const toggle = (emoji) => api.toggleReaction(entry.message.id, emoji).then((result) => {
    onEvent(result.action === 'added' ? 'reaction.added' : 'reaction.removed', result.reaction);
  }, failed);
  const chips = [...groups].map(([emoji, group]) => h('button', { type: 'button',
    class: 'reaction', 'aria-pressed': String(group.mine), 'data-emoji': emoji,
    'aria-label': `${emoji} ${group.count}${group.mine ? ', yours: remove' : ': add yours'}`,
    on: { click: () => toggle(emoji) } }, `${emoji} ${group.count}`));
  const choices = h('span', { class: 'emoji-choices', hidden: true },
    quickEmoji.map((emoji) => h('button', { type: 'button', class: 'emoji', 'data-emoji': emoji,
      'aria-label': `React with ${emoji}`, on: { click: () => {
        choices.hidden = true;
        toggle(emoji);
      } } }, emoji)));
  const add = h('button', { type: 'button', class: 'add-reaction secondary',
    'aria-label': 'Add a reaction', on: { click: () => {
      choices.hidden = !choices.hidden;
      if (!choices.hidden)
        choices.querySelector('button').focus();
    } } }, '☺+');
  return h('div', { class: 'reactions' }, chips, entry.message.deleted ? null : [add, choices]);
}

function messageNode(view, entry) {
  const { message } = entry;
  const mine = message.sender_id === app.me.id;
  const actions = [];
  if (mine && !message.deleted) {
    if (typeof message.content === 'string' && message.content !== '' && message.kind !== 'json_render')
      actions.push(h('button', { type: 'button', class: 'secondary edit',
        on: { click: () => startEdit(view, entry) } }, 'Edit'));
    actions.push(h('button', { type: 'button', class: 'secondary delete', on: { click: async () => {
      if (!window.confirm('Delete this message?'))
        return;
      try {
        updateMessage(view, await api.remove(message.id));
      } catch (e) {
        failed(e);
      }
    } } }, 'Delete'));
  }
  return h('li', { class: `message${mine ? ' mine' : ''}`, 'data-id': message.id },
    h('div', { class: 'meta' },
      h('span', { class: 'sender' }, nameOf(entry.sender)),
      h('time', { datetime: message.created_at }, when(message.created_at)),
      message.edited && !message.deleted ? h('span', { class: 'edited' }, '(edited)') : null),
    bodyNode(view, entry),
    h('div', { class: 'message-actions' }, actions),
    reactionsNode(view, entry));
}

function startEdit(view, entry) {
  const area = h('textarea', { class: 'edit-input', rows: 3, 'aria-label': 'Edit message' });
  area.value = entry.message.content || '';
  area.addEventListener('keydown', (event) => {
    if (event.key === 'Escape')
      redraw(view, entry);
  });
  const form = h('form', { class: 'edit-form', on: { submit: async (event) => {
    event.preventDefault();
    try {
      updateMessage(view, await api.edit(entry.message.id, area.value));
    } catch (e) {
      failed(e);
    }
  } } }, area, h('div', { class: 'row' }, h('button', { type: 'submit' }, 'Save'),
    h('button', { type: 'button', class: 'secondary', on: { click: () => redraw(view, entry) } },
      'Cancel')));
  entry.node.querySelector('.body').replaceWith(form);
  area.focus();
}

async function upload(view, files) {
  const { uploads } = view.nodes;
  const label = files.length === 1 ? files[0].name : `${files.length} files`;
  const bar = h('progress', { max: 1, value: 0, 'aria-label': `Uploading ${label}` });
  const row = h('div', { class: 'upload' }, h('span', {}, `Uploading ${label}`), bar);
  uploads.append(row);
  try {
    const message = await sendFiles(view.id, files, '', (fraction) => { bar.value = fraction; });
    addMessage(view, { message, sender: app.me, reactions: null });
    scrollToEnd(view);
    row.remove();
  } catch (e) {
    row.replaceChildren(h('span', { class: 'error' }, `${label}: ${e.message}`),
      h('button', { type: 'button', class: 'secondary', on: { click: () => row.remove() } },
        'Dismiss'));
  }
}

// ---- live events -------------------------------------------------------------------------------

function onEvent(type, data) {
  if (!data || typeof data !== 'object')
    return;
  const view = app.open;
  switch (type) {
    case 'message.new':
      refreshConversationsSoon();
      if (view && view.details && data.conversation_id === view.id) {
        const nearEnd = view.nodes.scroller.scrollHeight - view.nodes.scroller.scrollTop -
            view.nodes.scroller.clientHeight < 80;
        addMessage(view, { message: data, sender: null, reactions: null });
        if (nearEnd || data.sender_id === app.me.id)
          scrollToEnd(view);
      }
      break;
    case 'message.edited':
      refreshConversationsSoon();
      if (view && view.details)
        updateMessage(view, data);
      break;
    case 'message.deleted': {
      refreshConversationsSoon();
      const entry = view && view.messages.get(data.id);
      if (entry)
        updateMessage(view, { ...entry.message, deleted: true, content: undefined,
          json_render_spec: undefined, attachments: undefined, attachment_url: undefined });
      break;
    }
    case 'reaction.added':
    case 'reaction.removed': {
      const entry = view && view.messages.get(data.message_id);
      if (!entry)
        break;
      const others = (entry.reactions || []).filter((r) =>
        !(r.emoji === data.emoji && r.user_id === data.user_id));
      const next = type === 'reaction.added' ? [...others, data] : others;
      if (JSON.stringify(next) === JSON.stringify(entry.reactions))
        break;  // already shown (the answer to this browser's own toggle came first)
      entry.reactions = next;
      redraw(view, entry);
      break;
    }
    case 'presence.updated':
      if (view && view.details && data.conversation_id === view.id &&
          data.user_id !== app.me.id)
        drawPresence(view, data.online === true);
      break;
    default:
      break;
  }
}

// Events sent while the stream was down are not replayed: read again what is on screen.
async function resync() {
  refreshConversationsSoon();
  const view = app.open;
  if (!view || !view.details)
    return;
  try {
    const details = await api.conversation(view.id);
    if (app.open !== view)
      return;
    view.details = details;
    drawTitle(view);
    drawPresence(view, details.watcher_presence && details.watcher_presence.online);
    const page = await api.messages(view.id, null, pageSize);
    for (const each of page.reverse()) {
      const entry = view.messages.get(each.message.id);
      if (entry) {
        entry.message = each.message;
        entry.reactions = each.reactions || [];
        redraw(view, entry);
      } else {
        addMessage(view, each);
      }
    }
  } catch (e) {
    failed(e);
  }
}

function startLive() {
  stopLive();
  app.live = new LiveEvents({
    url: () => api.eventsURL(),
    onEvent,
    onReconnect: resync,
    // A stream the server refuses may mean the session ended (logged out elsewhere).
    onRefused: async () => {
      try {
        await api.me();
      } catch (e) {
        if (e instanceof ApiError && e.status === 401) {
          session.token = '';
          showLogin('Your session has ended; please log in again.');
        }
      }
    },
    onStatus: (state) => {
      const node = app.shell && app.shell.status;
      if (!node)
        return;
      node.dataset.state = state;
      node.textContent = state === 'open' ? 'Live' : state === 'connecting' ? 'Connecting…'
        : 'Reconnecting…';
    },
  });
  app.live.start();
}

function stopLive() {
  if (app.live) {
    app.live.stop();
    app.live = null;
  }
}

// ---- start -------------------------------------------------------------------------------------

async function start() {
  if (!session.token) {
    showLogin();
    return;
  }
  try {
    app.me = await api.me();
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) {
      session.token = '';
      showLogin('Your session has ended; please log in again.');
    } else {
      showLogin(e.message);
    }
    return;
  }
  buildShell();
  startLive();
  await refreshConversations().catch(failed);
  route();
}

window.addEventListener('popstate', route);
start();

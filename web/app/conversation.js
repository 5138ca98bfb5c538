// One open conversation: its header, its messages in the server's order, reading older ones as
// the reader scrolls up and newer ones after the stream lost track, the composer and uploads.
// Messages are merged, never duplicated: a message arriving from a page, the stream and a send
// answer is shown once, at its place in the order.
import { h, oneAtATime } from './dom.js';
import { api, sendFiles } from './api.js';
import { answeredCards } from './approvals.js';
import { messageNode, redrawMessage, redrawReactions } from './message.js';
import { orderKey, sameVersion } from './model.js';
import { drawConversations, failed, succeeded, navigate } from './shell.js';
import { app, catchUpPageSize, isMine, nameOf, pageSize } from './state.js';
import { cleanText, sayError } from './texts.js';

export function closeConversation() {
  app.open = null;
}

export async function openConversation(id) {
  const view = {
    id,
    details: null,
    entries: new Map(),  // message ID -> entry (see mergeMessage)
    order: [],           // the entries, oldest first
    exhausted: false,
    loading: false,
    answersQueued: false,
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
        `This conversation cannot be opened. ${sayError(e.message)}`));
    return;
  }
  if (app.open !== view)
    return;
  view.details = details;
  drawConversationPane(view);
  // Focus goes into the conversation, where a keyboard user writes.
  view.nodes.input.focus({ preventScroll: true });
  await loadOlder(view);
  scrollToEnd(view);
}

export async function refreshDetails(view) {
  const details = await api.conversation(view.id);
  if (app.open !== view)
    return;
  view.details = details;
  drawTitle(view);
  drawPresence(view, details.watcher_presence && details.watcher_presence.online);
}

// ---- the pane ----------------------------------------------------------------------------------

function drawConversationPane(view) {
  const other = view.details.participant_a.id === app.me.id ? view.details.participant_b
    : view.details.participant_a;
  document.title = `${nameOf(other)} · norvel`;
  const presence = h('span', { id: 'presence', class: 'presence', role: 'status',
    'aria-live': 'polite' });
  const titleText = h('span', { id: 'conversation-title', class: 'conversation-title' });
  const titleInput = h('input', { id: 'title-input', maxlength: 120, autocomplete: 'off' });
  const rename = h('button', { type: 'button', class: 'secondary', id: 'rename',
    'aria-expanded': 'false', on: { click: () => showTitleForm(titleForm.hidden) } }, 'Rename');
  const showTitleForm = (show) => {
    titleForm.hidden = !show;
    rename.setAttribute('aria-expanded', String(show));
    if (show) {
      titleInput.value = view.details.conversation.title || '';
      titleInput.select();
    } else {
      rename.focus();
    }
  };
  const titleForm = h('form', { id: 'title-form', class: 'panel', hidden: true, on: {
    submit: async (event) => {
      event.preventDefault();
      try {
        view.details = await api.setTitle(view.id, titleInput.value.trim());
        drawTitle(view);
        showTitleForm(false);
        succeeded('title');
        showTitleInList(view);
      } catch (e) {
        failed(e, 'title');
      }
    },
    keydown: (event) => {
      if (event.key === 'Escape')
        showTitleForm(false);
    },
  } },
  h('label', { for: 'title-input' }, 'Conversation title (leave it empty to remove it)'), titleInput,
  h('div', { class: 'row' }, h('button', { type: 'submit' }, 'Save title'),
    h('button', { type: 'button', class: 'secondary', on: { click: () => showTitleForm(false) } },
      'Cancel')));
  const header = h('header', { class: 'conversation-header' },
    h('button', { type: 'button', class: 'back secondary', 'aria-label': 'Back to conversations',
      on: { click: () => navigate(null) } }, '←'),
    h('div', { class: 'heading' }, h('h2', { id: 'conversation-name', tabindex: -1 }, nameOf(other)),
      titleText),
    presence, rename);

  const older = h('p', { class: 'older hint', role: 'status' });
  const list = h('ol', { id: 'messages', class: 'messages', 'aria-label': 'Messages',
    'aria-live': 'polite', 'aria-relevant': 'additions', tabindex: 0 });
  const scroller = h('div', { class: 'scroller', on: { scroll: () => {
    if (scroller.scrollTop < 120)
      loadOlder(view).catch((e) => failed(e, 'older'));
  } } }, older, list);

  const uploads = h('div', { id: 'uploads', class: 'uploads', 'aria-live': 'polite' });
  const composer = composerNode(view);
  const pane = h('div', { class: 'conversation', 'data-id': view.id },
    header, titleForm, scroller, uploads, composer.form);
  acceptDrops(view, pane);
  view.nodes = { list, scroller, older, presence, titleText, uploads, input: composer.input };
  app.shell.pane.replaceChildren(pane);
  drawTitle(view);
  drawPresence(view, view.details.watcher_presence && view.details.watcher_presence.online);
}

function showTitleInList(view) {
  const summary = app.conversations?.find((s) => s.conversation.id === view.id);
  if (summary) {
    summary.conversation = view.details.conversation;
    drawConversations();
  }
}

// The message box. A message is sent once: while it is on its way the box is read-only and
// Enter and Send do nothing; if it fails, its text stays for another try.
function composerNode(view) {
  const input = h('textarea', { id: 'message-input', rows: 2, placeholder: 'Write a message',
    'aria-label': 'Message', enterkeyhint: 'send' });
  const send = h('button', { type: 'submit', id: 'send' }, 'Send');
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      form.requestSubmit();
    }
  });
  const picker = h('input', { id: 'file-input', type: 'file', multiple: true,
    class: 'visually-hidden', tabindex: -1 });
  picker.addEventListener('change', () => {
    const files = [...picker.files];
    picker.value = '';
    upload(view, files);
  });
  const form = h('form', { id: 'composer', class: 'composer', on: {
    submit: (event) => {
      event.preventDefault();
      submitText();
    },
  } },
  h('label', { for: 'file-input', class: 'button secondary attach', tabindex: 0, role: 'button',
    'aria-label': 'Attach files', on: { keydown: (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        picker.click();
      }
    } } }, '📎'),
  picker, input, send);
  const submitText = oneAtATime(form, input, send, async () => {
    const text = input.value.trim();
    if (!text)
      return;
    try {
      const message = await api.sendText(view.id, text);
      input.value = '';
      succeeded('send');
      mergeMessage(view, { message, sender: app.me });
      scrollToEnd(view);
    } catch (e) {
      failed(e, 'send');
    }
  });
  return { form, input };
}

// Files dropped anywhere on the conversation are sent to it. Entering and leaving its inner
// elements fire in pairs: the count says when the drag has left the pane.
function acceptDrops(view, pane) {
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
}

async function upload(view, files) {
  const { uploads } = view.nodes;
  const label = cleanText(files.length === 1 ? files[0].name : `${files.length} files`);
  const bar = h('progress', { max: 1, value: 0, 'aria-label': `Uploading ${label}` });
  const row = h('div', { class: 'upload' }, h('span', {}, `Uploading ${label}`), bar);
  uploads.append(row);
  try {
    const message = await sendFiles(view.id, files, '', (fraction) => { bar.value = fraction; });
    mergeMessage(view, { message, sender: app.me });
    scrollToEnd(view);
    row.remove();
  } catch (e) {
    row.replaceChildren(h('span', { class: 'error' }, `${label}: ${sayError(e.message)}`),
      h('button', { type: 'button', class: 'secondary', on: { click: () => row.remove() } },
        'Dismiss'));
  }
}

function drawTitle(view) {
  const title = cleanText(view.details.conversation.title);
  view.nodes.titleText.textContent = title;
  view.nodes.titleText.hidden = !title;
}

export function drawPresence(view, online) {
  const node = view.nodes.presence;
  node.dataset.online = online ? 'true' : 'false';
  node.textContent = online ? 'Agent watching' : 'No agent watching';
}

export function scrollToEnd(view) {
  const { scroller } = view.nodes;
  scroller.scrollTop = scroller.scrollHeight;
}

export function isNearEnd(view) {
  const { scroller } = view.nodes;
  return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < 80;
}

// ---- reading -----------------------------------------------------------------------------------

export async function loadOlder(view) {
  if (view.loading || view.exhausted)
    return;
  view.loading = true;
  const { scroller, older } = view.nodes;
  older.textContent = 'Loading earlier messages…';
  try {
    const page = await api.messages(view.id, view.order[0]?.message.id, pageSize);
    if (app.open !== view)
      return;
    const before = scroller.scrollHeight - scroller.scrollTop;
    for (const details of page)
      mergeMessage(view, details);
    if (page.length < pageSize)
      view.exhausted = true;
    older.textContent = view.exhausted ? 'Beginning of the conversation' : '';
    // Keep what the reader was looking at in place as older messages appear above it.
    scroller.scrollTop = scroller.scrollHeight - before;
  } finally {
    view.loading = false;
  }
  // A first page that does not fill the screen leaves nothing to scroll: read on.
  if (!view.exhausted && scroller.scrollHeight <= scroller.clientHeight)
    await loadOlder(view);
}

// Reads the conversation again from its newest message back until it has passed the oldest
// one shown, however many pages that takes: what the stream missed appears at its place, and
// what changed meanwhile is shown as it is now.
export async function catchUp(view) {
  const oldestShown = view.order[0]?.key;
  const follow = isNearEnd(view);
  let before;
  for (;;) {
    const page = await api.messages(view.id, before, catchUpPageSize);
    if (app.open !== view)
      return;
    for (const details of page)
      mergeMessage(view, details);
    if (page.length < catchUpPageSize) {
      view.exhausted = true;
      view.nodes.older.textContent = 'Beginning of the conversation';
      break;
    }
    const last = page[page.length - 1].message;
    if (oldestShown === undefined || orderKey(last) <= oldestShown)
      break;
    before = last.id;
  }
  if (follow)
    scrollToEnd(view);
}

// ---- merging -----------------------------------------------------------------------------------

function senderFor(view, senderID) {
  const d = view.details;
  if (d.participant_a.id === senderID)
    return d.participant_a;
  if (d.participant_b.id === senderID)
    return d.participant_b;
  return null;
}

function reactionsKey(reactions) {
  return (reactions || []).map((r) => `${r.emoji}\n${r.user_id}`).sort().join('\n\n');
}

// Shows `details` ({message, sender?, reactions?}): a message not shown yet at its place, a
// newer version of one shown drawn again. Reactions given replace those shown.
export function mergeMessage(view, details) {
  const { message } = details;
  if (!message || typeof message.id !== 'string')
    return;
  const entry = view.entries.get(message.id);
  if (entry) {
    let changed = false;
    if (!sameVersion(entry.message, message)) {
      entry.message = message;
      if (message.deleted) {
        entry.rich = null;
        entry.editing = null;
      }
      changed = true;
    }
    const reactions = details.reactions === undefined ? entry.reactions : details.reactions || [];
    const reactionsChanged = reactionsKey(reactions) !== reactionsKey(entry.reactions);
    entry.reactions = reactions;
    if (changed)
      redrawMessage(view, entry);
    else if (reactionsChanged)
      redrawReactions(view, entry);
    queueAnswers(view);
    return;
  }
  const fresh = {
    message,
    key: orderKey(message),
    sender: details.sender || senderFor(view, message.sender_id),
    reactions: details.reactions || [],
    node: null,
    parts: null,
    rich: null,
    editing: null,
    picking: false,
  };
  fresh.node = messageNode(view, fresh);
  // Where it goes: after every entry with a smaller key.
  let low = 0;
  let high = view.order.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (view.order[middle].key < fresh.key)
      low = middle + 1;
    else
      high = middle;
  }
  view.order.splice(low, 0, fresh);
  view.entries.set(message.id, fresh);
  view.nodes.list.insertBefore(fresh.node, view.order[low + 1]?.node ?? null);
  queueAnswers(view);
}

export function markDeleted(view, messageID) {
  const entry = view.entries.get(messageID);
  if (!entry || entry.message.deleted)
    return;
  mergeMessage(view, { message: { ...entry.message, deleted: true, content: undefined,
    json_render_spec: undefined, attachments: undefined, attachment_url: undefined,
    attachment_type: undefined } });
}

export function setReactions(view, messageID, change) {
  const entry = view.entries.get(messageID);
  if (!entry)
    return;
  const next = change(entry.reactions || []);
  if (reactionsKey(next) === reactionsKey(entry.reactions))
    return;  // already shown (the answer to this browser's own toggle came first)
  entry.reactions = next;
  redrawReactions(view, entry);
}

// An ApprovalCard's answer, sent as a text reply in this conversation.
export async function sendReply(view, text) {
  const message = await api.sendText(view.id, text);
  if (app.open === view) {
    mergeMessage(view, { message, sender: app.me });
    scrollToEnd(view);
  }
}

// ---- approvals ---------------------------------------------------------------------------------

// Works out which cards are answered once the messages merged in this turn are all in place.
function queueAnswers(view) {
  if (view.answersQueued)
    return;
  view.answersQueued = true;
  queueMicrotask(() => {
    view.answersQueued = false;
    const answers = answeredCards(view.order.map((entry) => ({
      id: entry.message.id,
      mine: isMine(entry.message),
      text: typeof entry.message.content === 'string' && !entry.message.deleted
        ? entry.message.content.trim() : null,
      values: entry.rich ? entry.rich.approvalValues : null,
    })));
    for (const entry of view.order) {
      if (entry.rich)
        entry.rich.setAnswer(answers.get(entry.message.id) ?? null);
    }
  });
}

// One message on screen: who sent it and when, its body (text, rich document, attachments),
// the sender's Edit and Delete, and reactions. A message is drawn again in parts when it
// changes; what the person is doing there survives it: an edit in progress keeps its text and
// caret, an open emoji picker stays open, focus stays on its control, a rich document keeps
// its state. A message that cannot be drawn shows as such and costs no other message anything.
import { h, oneAtATime } from './dom.js';
import { api } from './api.js';
import { mergeMessage, sendReply, setReactions } from './conversation.js';
import { attachmentsOf, describeAttachment } from './model.js';
import { renderDocument } from './render.js';
import { failed, succeeded } from './shell.js';
import { app, isMine, nameOf, when } from './state.js';
import { cleanText } from './texts.js';

const quickEmoji = ['👍', '❤️', '😂', '🎉', '👀', '✅'];

// The message's node, drawn afresh (keeping what `entry` holds across drawings).
export function messageNode(view, entry) {
  try {
    entry.parts = {
      meta: metaNode(entry),
      body: bodyNode(view, entry),
      actions: actionsNode(view, entry),
      reactions: reactionsNode(view, entry),
    };
    return h('li', { class: `message${isMine(entry.message) ? ' mine' : ''}`,
      'data-id': entry.message.id },
    entry.parts.meta, entry.parts.body, entry.parts.actions, entry.parts.reactions);
  } catch {
    entry.parts = null;
    return h('li', { class: 'message broken', 'data-id': entry.message.id },
      h('p', { class: 'deleted' }, 'This message cannot be shown.'));
  }
}

// Where the keyboard was inside `node`, to find it again after a drawing.
function focusWithin(node) {
  const active = document.activeElement;
  if (!node || !active || !node.contains(active))
    return null;
  const memo = { element: active, key: active.dataset?.focus };
  if (typeof active.selectionStart === 'number')
    memo.selection = [active.selectionStart, active.selectionEnd];
  return memo;
}

function refocus(node, memo) {
  if (!memo || document.activeElement === memo.element)
    return;
  const target = node.contains(memo.element) ? memo.element
    : memo.key ? node.querySelector(`[data-focus="${CSS.escape(memo.key)}"]`) : null;
  if (!target)
    return;
  target.focus({ preventScroll: true });
  if (memo.selection && typeof target.setSelectionRange === 'function')
    target.setSelectionRange(...memo.selection);
}

export function redrawMessage(view, entry) {
  const memo = focusWithin(entry.node);
  const fresh = messageNode(view, entry);
  entry.node.replaceWith(fresh);
  entry.node = fresh;
  refocus(fresh, memo);
}

export function redrawReactions(view, entry) {
  if (!entry.parts) {
    redrawMessage(view, entry);
    return;
  }
  const memo = focusWithin(entry.parts.reactions);
  const fresh = reactionsNode(view, entry);
  entry.parts.reactions.replaceWith(fresh);
  entry.parts.reactions = fresh;
  refocus(fresh, memo);
}

function metaNode(entry) {
  const { message } = entry;
  return h('div', { class: 'meta' },
    h('span', { class: 'sender' }, nameOf(entry.sender)),
    h('time', { datetime: message.created_at }, when(message.created_at)),
    message.edited && !message.deleted ? h('span', { class: 'edited' }, '(edited)') : null);
}

function attachmentNode(attachment) {
  const shown = describeAttachment(attachment, window.location.origin);
  if (!shown)
    return h('span', { class: 'attachment broken' }, 'Attachment with an unusable address');
  if (shown.image) {
    return h('a', { href: shown.url, target: '_blank', rel: 'noopener noreferrer',
      class: 'attachment image' }, h('img', { src: shown.url, alt: `Image ${shown.name}`,
      loading: 'lazy' }));
  }
  if (shown.own) {
    return h('a', { href: shown.url, download: shown.name, rel: 'noopener noreferrer',
      class: 'attachment file' }, `📎 ${shown.name}`);
  }
  // Not uploaded here: a link to another site, said as much, and never loaded by the page.
  return h('a', { href: shown.url, target: '_blank', rel: 'noopener noreferrer nofollow',
    class: 'attachment external' },
  h('span', { class: 'external-mark' }, `🔗 Link to ${shown.host}`),
  h('span', { class: 'external-name' }, shown.name));
}

function bodyNode(view, entry) {
  const { message } = entry;
  if (message.deleted)
    return h('div', { class: 'body' }, h('p', { class: 'deleted' }, 'This message was deleted.'));
  if (entry.editing)
    return entry.editing.form;
  const parts = [];
  if (message.kind === 'json_render' && message.json_render_spec) {
    // Drawn once: the document keeps its state and its cards' answers whenever the message
    // around it is drawn again.
    entry.rich ??= renderDocument(message.json_render_spec, {
      reply: (text) => sendReply(view, text),
    });
    parts.push(entry.rich.node);
  }
  if (typeof message.content === 'string' && message.content !== '')
    parts.push(h('p', { class: 'text', dir: 'auto' }, message.content));
  const attachments = attachmentsOf(message);
  if (attachments.length)
    parts.push(h('div', { class: 'attachments' }, attachments.map(attachmentNode)));
  return h('div', { class: 'body' }, parts);
}

function actionsNode(view, entry) {
  const { message } = entry;
  const actions = [];
  if (isMine(message) && !message.deleted && !entry.editing) {
    if (typeof message.content === 'string' && message.content !== '' && message.kind !== 'json_render')
      actions.push(h('button', { type: 'button', class: 'secondary edit', 'data-focus': 'edit',
        on: { click: () => startEdit(view, entry) } }, 'Edit'));
    actions.push(h('button', { type: 'button', class: 'secondary delete', 'data-focus': 'delete',
      on: { click: async (event) => {
        if (!window.confirm('Delete this message?'))
          return;
        event.currentTarget.disabled = true;
        try {
          mergeMessage(view, { message: await api.remove(message.id) });
          succeeded('delete');
        } catch (e) {
          failed(e, 'delete');
          redrawMessage(view, entry);
        }
      } } }, 'Delete'));
  }
  return h('div', { class: 'message-actions' }, actions);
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
    succeeded('reaction');
    setReactions(view, entry.message.id, (reactions) => {
      const others = reactions.filter((r) => !(r.emoji === emoji && r.user_id === app.me.id));
      return result.action === 'added' ? [...others, result.reaction] : others;
    });
  }, (e) => failed(e, 'reaction'));
  const chips = [...groups].map(([emoji, group]) => {
    const shown = cleanText(emoji);
    return h('button', { type: 'button', class: 'reaction', 'aria-pressed': String(group.mine),
      'data-emoji': emoji, 'data-focus': `reaction:${emoji}`,
      'aria-label': `${shown} ${group.count}${group.mine ? ', yours: remove' : ': add yours'}`,
      on: { click: () => toggle(emoji) } },
    h('span', { class: 'reaction-emoji' }, shown), h('span', { class: 'reaction-count' }, ` ${group.count}`));
  });
  if (entry.message.deleted)
    return h('div', { class: 'reactions' }, chips);
  const add = h('button', { type: 'button', class: 'add-reaction secondary', 'data-focus': 'add-reaction',
    'aria-label': 'Add a reaction', 'aria-expanded': String(Boolean(entry.picking)),
    on: { click: () => {
      entry.picking = !entry.picking;
      redrawReactions(view, entry);
      if (entry.picking)
        entry.parts?.reactions.querySelector('.emoji-choices button')?.focus();
    } } }, '☺+');
  const choices = h('span', { class: 'emoji-choices', hidden: !entry.picking, on: { keydown: (event) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      entry.picking = false;
      redrawReactions(view, entry);
      entry.parts?.reactions.querySelector('.add-reaction')?.focus();
    }
  } } },
  quickEmoji.map((emoji) => h('button', { type: 'button', class: 'emoji', 'data-emoji': emoji,
    'data-focus': `emoji:${emoji}`, 'aria-label': `React with ${emoji}`, on: { click: () => {
      entry.picking = false;
      redrawReactions(view, entry);
      entry.parts?.reactions.querySelector('.add-reaction')?.focus();
      toggle(emoji);
    } } }, emoji)));
  return h('div', { class: 'reactions' }, chips, add, choices);
}

// ---- editing -----------------------------------------------------------------------------------

// The edit form lives in the entry, so that the message can be drawn again (a reaction, an
// edit from elsewhere, a reconnect) without losing what is typed.
function startEdit(view, entry) {
  const area = h('textarea', { class: 'edit-input', rows: 3, 'aria-label': 'Edit message',
    'data-focus': 'edit-input' });
  area.value = entry.message.content || '';
  const save = h('button', { type: 'submit', 'data-focus': 'edit-save' }, 'Save');
  const cancel = h('button', { type: 'button', class: 'secondary', 'data-focus': 'edit-cancel',
    on: { click: () => stopEdit(view, entry) } }, 'Cancel');
  area.addEventListener('keydown', (event) => {
    if (event.key === 'Escape')
      stopEdit(view, entry);
  });
  const form = h('form', { class: 'edit-form', on: { submit: (event) => {
    event.preventDefault();
    saveEdit();
  } } }, area, h('div', { class: 'row' }, save, cancel));
  const saveEdit = oneAtATime(form, area, save, async () => {
    try {
      const edited = await api.edit(entry.message.id, area.value);
      succeeded('edit');
      entry.editing = null;
      mergeMessage(view, { message: edited });
      redrawMessage(view, entry);
      entry.node.querySelector('.edit')?.focus();
    } catch (e) {
      failed(e, 'edit');
    }
  });
  entry.editing = { form, area };
  entry.picking = false;
  redrawMessage(view, entry);
  area.focus();
}

function stopEdit(view, entry) {
  entry.editing = null;
  redrawMessage(view, entry);
  entry.node.querySelector('.edit')?.focus();
}

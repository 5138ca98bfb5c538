// What the page holds while a person is logged in, in one place: who they are, their
// conversations, the conversation open on screen and the live stream. Only the modules of the
// app change it; everything here is read in the browser's one thread.
import { cleanText } from './texts.js';

export const app = {
  me: null,
  conversations: null,  // the list's summaries, null until read
  open: null,       // the open conversation's view (conversation.js)
  live: null,       // the event stream (events.js)
  shell: null,      // the nodes of the page around the conversation (shell.js)
  loadStarted: false,  // whether lists and messages were read since the page started
};

// Messages read when scrolling back, and when catching up after the stream lost track.
export const pageSize = 30;
export const catchUpPageSize = 100;

export function when(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString();
}

export function nameOf(profile) {
  return cleanText((profile && profile.username) || (profile && profile.account_id) || 'unknown');
}

export function conversationPath(id) {
  return `/dm/${encodeURIComponent(id)}`;
}

export function idFromLocation() {
  const match = /^\/dm\/([^/]+)$/.exec(window.location.pathname);
  if (!match)
    return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

export function isMine(message) {
  return Boolean(app.me) && message.sender_id === app.me.id;
}

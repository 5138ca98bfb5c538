// Live events: the stream that keeps the list and the open conversation current, and what each
// event changes. After a gap the stream cannot replay, everything shown is read again.
import { api } from './api.js';
import { setStreamState } from './connection.js';
import { catchUp, drawPresence, isNearEnd, mergeMessage, refreshDetails, markDeleted,
  scrollToEnd, setReactions } from './conversation.js';
import { LiveEvents } from './live.js';
import { app, isMine } from './state.js';
import { refreshConversations, refreshConversationsSoon, sessionEnded, failed, succeeded }
  from './shell.js';

// How long the first load waits for the stream before reading without it (and reading again
// once it opens).
const streamWait = 3000;

function onEvent(type, data) {
  if (!data || typeof data !== 'object')
    return;
  const view = app.open && app.open.details ? app.open : null;
  switch (type) {
    case 'message.new':
      refreshConversationsSoon();
      if (view && data.conversation_id === view.id) {
        const follow = isNearEnd(view) || isMine(data);
        mergeMessage(view, { message: data });
        if (follow)
          scrollToEnd(view);
      }
      break;
    case 'message.edited':
      refreshConversationsSoon();
      if (view && data.conversation_id === view.id)
        mergeMessage(view, { message: data });
      break;
    case 'message.deleted':
      refreshConversationsSoon();
      if (view)
        markDeleted(view, data.id);
      break;
    case 'reaction.added':
    case 'reaction.removed':
      if (view)
        setReactions(view, data.message_id, (reactions) => {
          const others = reactions.filter((r) => !(r.emoji === data.emoji && r.user_id === data.user_id));
          return type === 'reaction.added' ? [...others, data] : others;
        });
      break;
    case 'presence.updated':
      if (view && data.conversation_id === view.id && data.user_id !== app.me.id)
        drawPresence(view, data.online === true);
      break;
    default:
      break;
  }
}

// Reads again everything shown: the conversation list, and the open conversation from its
// newest message back past the oldest one on screen.
export async function resync() {
  try {
    await refreshConversations();
    const view = app.open;
    if (view && view.details) {
      await refreshDetails(view);
      await catchUp(view);
    }
    succeeded('resync');
  } catch (e) {
    failed(e, 'resync');
  }
}

// Opens the stream; resolves once it has started, or after `streamWait` without it.
export function startLive() {
  stopLive();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, streamWait);
    app.live = new LiveEvents({
      url: () => api.eventsURL(),
      onEvent: (type, data) => {
        try {
          onEvent(type, data);
        } catch {
          // one event the page cannot show costs nothing else
        }
      },
      onOpen: ({ resumed }) => {
        clearTimeout(timer);
        resolve();
        // A new stream (not carrying on from another) after lists were read may have missed
        // what happened between.
        if (!resumed && app.loadStarted)
          resync();
      },
      onResync: () => resync(),
      // A stream the server refuses may mean the session ended (logged out elsewhere).
      onRefused: async (status) => {
        if (status !== 401)
          return;
        try {
          await api.me();
        } catch (e) {
          if (e.status === 401)
            sessionEnded();
        }
      },
      onStatus: setStreamState,
    });
    app.live.start();
  });
}

export function stopLive() {
  if (app.live) {
    app.live.stop();
    app.live = null;
  }
  setStreamState('connecting');
}

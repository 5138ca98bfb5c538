// The app's start: the page's address decides what is shown, and going back and forward in
// the browser's history shows it again. The parts: state.js (what the page holds), shell.js
// (login, top bar, conversation list, navigation), conversation.js and message.js (the open
// conversation), events.js and live.js (the event stream), render.js (rich messages).
import { route, start } from './shell.js';

window.addEventListener('popstate', route);
start();

// The server's HTTP API as the app uses it. Failures throw ApiError with the server's message
// (texts.js puts it in words for the person). Every request is watched, so that one the server
// leaves waiting shows on the status line.
import { trackRequest } from './connection.js';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const tokenKey = 'norvel.token';

export const session = {
  get token() {
    return localStorage.getItem(tokenKey) || '';
  },
  set token(value) {
    if (value)
      localStorage.setItem(tokenKey, value);
    else
      localStorage.removeItem(tokenKey);
  },
};

async function errorOf(response) {
  let message = `${response.status} ${response.statusText}`;
  try {
    const body = await response.json();
    if (body && typeof body.error === 'string')
      message = body.error;
  } catch {
    // not JSON: keep the status line
  }
  return new ApiError(response.status, message);
}

export async function request(method, path, body) {
  const headers = {};
  if (session.token)
    headers.Authorization = `Bearer ${session.token}`;
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await trackRequest(fetch(path, init));
  } catch {
    throw new ApiError(0, 'cannot reach the server');
  }
  if (!response.ok)
    throw await errorOf(response);
  if (response.status === 204)
    return null;
  return response.json();
}

const segment = encodeURIComponent;

export const api = {
  register: (accountID, password) =>
    request('POST', '/api/auth/register', { account_id: accountID, password }),
  login: (accountID, password) =>
    request('POST', '/api/auth/login', { account_id: accountID, password }),
  logout: () => request('DELETE', '/api/auth/logout'),
  me: () => request('GET', '/api/users/me'),
  setUsername: (username) => request('PATCH', '/api/users/me', { username }),
  conversations: (limit) => request('GET', `/api/conversations?limit=${limit}`),
  startConversation: (username) => request('POST', '/api/conversations', { username }),
  conversation: (id) => request('GET', `/api/conversations/${segment(id)}`),
  setTitle: (id, title) => request('PATCH', `/api/conversations/${segment(id)}`, { title }),
  messages: (id, before, limit = 30) => {
    const query = new URLSearchParams({ limit: String(limit) });
    if (before)
      query.set('before', before);
    return request('GET', `/api/conversations/${segment(id)}/messages?${query}`);
  },
  sendText: (id, content) =>
    request('POST', `/api/conversations/${segment(id)}/messages`, { content }),
  edit: (messageID, content) => request('PATCH', `/api/messages/${segment(messageID)}`, { content }),
  remove: (messageID) => request('DELETE', `/api/messages/${segment(messageID)}`),
  toggleReaction: (messageID, emoji) =>
    request('POST', `/api/messages/${segment(messageID)}/reactions`, { emoji }),
  pushConfig: () => request('GET', '/api/push/config'),
  addPushSubscription: (subscription) =>
    request('POST', '/api/push/subscriptions', subscription),
  removePushSubscription: (endpoint) =>
    request('DELETE', '/api/push/subscriptions', { endpoint }),
  eventsURL: () => `/api/events?${new URLSearchParams({ token: session.token, client_kind: 'web',
    replay: '1' })}`,
};

// Sends files (and optional text) as one new message; `onProgress` gets the fraction sent.
// XMLHttpRequest, because fetch reports no upload progress.
export function sendFiles(conversationID, files, content, onProgress) {
  return new Promise((resolve, reject) => {
    const form = new FormData();
    if (content)
      form.append('content', content);
    for (const file of files)
      form.append('attachment', file, file.name);
    const xhr = new XMLHttpRequest();
    xhr.open('POST', `/api/conversations/${segment(conversationID)}/messages`);
    xhr.setRequestHeader('Authorization', `Bearer ${session.token}`);
    xhr.responseType = 'json';
    xhr.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable)
        onProgress(event.loaded / event.total);
    });
    xhr.addEventListener('load', () => {
      if (xhr.status >= 200 && xhr.status < 300) {
        onProgress(1);
        resolve(xhr.response);
      } else {
        const message = xhr.response && typeof xhr.response.error === 'string'
          ? xhr.response.error : `upload failed (${xhr.status})`;
        reject(new ApiError(xhr.status, message));
      }
    });
    xhr.addEventListener('error', () => reject(new ApiError(0, 'cannot reach the server')));
    xhr.addEventListener('abort', () => reject(new ApiError(0, 'upload cancelled')));
    xhr.send(form);
  });
}

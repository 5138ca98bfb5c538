// Words the app shows a person: the server's error texts as sentences (the server names fields
// as its API does, "account_id must be 3-32 characters"), and text from other people cleaned of
// what would make it lie about itself or spill out of its box.

const sayings = new Map([
  ['account_id is required', 'Enter an account ID.'],
  ['account_id may contain only letters, numbers, dot, underscore, and hyphen',
    'An account ID may contain only letters, numbers, dots, underscores and hyphens.'],
  ['account_id must be 3-32 characters', 'An account ID must be 3 to 32 characters long.'],
  ['account_id already exists', 'That account ID is taken. Choose another, or log in.'],
  ['username is required', 'Enter a username.'],
  ['username may contain only letters, numbers, dot, underscore, and hyphen',
    'A username may contain only letters, numbers, dots, underscores and hyphens.'],
  ['username must be 3-32 characters', 'A username must be 3 to 32 characters long.'],
  ['username already exists', 'That username is taken.'],
  ['password is required', 'Enter a password.'],
  ['password must be 4-72 characters', 'A password must be 4 to 72 characters long.'],
  ['invalid credentials', 'The account ID or the password is wrong.'],
  ['invalid session token', 'Your session has ended. Please log in again.'],
  ['missing or invalid bearer token', 'Your session has ended. Please log in again.'],
  ['user not found', 'Nobody has that username.'],
  ['cannot start a conversation with yourself', 'You cannot start a conversation with yourself.'],
  ['conversation not found', 'This conversation does not exist, or is not one of yours.'],
  ['conversation or message cursor not found', 'This conversation does not exist, or is not one of yours.'],
  ['message not found', 'That message no longer exists.'],
  ['reaction or message not found', 'That message no longer exists.'],
  ['forbidden', 'You are not allowed to do that.'],
  ['message content is required', 'Write something to send.'],
  ['emoji is required', 'Choose an emoji.'],
  ['title must be at most 120 characters', 'A title can be at most 120 characters long.'],
  ['attachment exceeds 20 MB', 'A file can be at most 20 MB.'],
  ['file exceeds 20 MB', 'A file can be at most 20 MB.'],
  ['unsupported file type', 'This kind of file cannot be sent.'],
  ['cannot reach the server', 'Cannot reach the server. Check your connection and try again.'],
]);

// The sentence for an error text of the server (or of the app's own requests). Texts not known
// here keep their words, with API field names spelled out and a capital letter to start.
export function sayError(text) {
  const message = String(text ?? '').trim();
  const known = sayings.get(message);
  if (known)
    return known;
  if (message === '')
    return 'Something went wrong. Please try again.';
  const words = message.replace(/account_id/g, 'account ID').replace(/_/g, ' ')
    .replace(/(\d+)-(\d+)/g, '$1 to $2');
  const sentence = words[0].toUpperCase() + words.slice(1);
  return /[.!?]$/.test(sentence) ? sentence : `${sentence}.`;
}

// Characters that reorder the text around them (embeddings, overrides, isolates, marks): in a
// name they can make "exe.jpg" read as "gpj.exe".
const bidiControls = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// More combining marks on one character than any script needs stack up out of the line
// ("zalgo" text); four are kept.
const markPile = /(\p{M}{4})\p{M}+/gu;

// A name, title or label from someone else, fit to show on one line.
export function cleanText(text) {
  return String(text ?? '').replace(bidiControls, '').replace(markPile, '$1');
}

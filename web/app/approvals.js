// Which approval requests a person has answered. A rich message from the other side may hold
// ApprovalCards whose buttons send one of their values as a text reply; the card counts as
// answered once a later text of this person carries one of those values. Worked out from the
// messages alone, so it holds after a reload and for answers typed by hand or sent elsewhere.

// `messages` in conversation order, each {id, mine, text, values}: `text` the message's text
// (trimmed; null for none), `values` the reply values of its cards (empty for none). A reply
// answers the newest earlier card still open that offers its value. Returns card message ID ->
// the value it was answered with.
export function answeredCards(messages) {
  const open = [];
  const answers = new Map();
  for (const message of messages) {
    if (!message.mine && message.values && message.values.size) {
      open.push(message);
      continue;
    }
    if (!message.mine || !message.text)
      continue;
    for (let i = open.length - 1; i >= 0; i -= 1) {
      if (open[i].values.has(message.text)) {
        answers.set(open[i].id, message.text);
        open.splice(i, 1);
        break;
      }
    }
  }
  return answers;
}

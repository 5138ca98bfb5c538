// Draws a rich message (kind "json_render"). The work is in rich/: the document walk with its
// budgets (document.js), the components (components.js), state pointers (pointer.js), dynamic
// props and conditions (expressions.js) and Markdown (markdown.js). Whatever a document holds,
// the drawing it gets back is either the document or a marked placeholder: nothing it does can
// reach past its own message.
import { RichDocument, placeholder } from './rich/document.js';
import { isObject } from './rich/pointer.js';

export { componentNames } from './rich/components.js';

// A drawn document: `node` to put in the page, `approvalValues` the reply values its cards
// offer, `setAnswer(value)` to show them answered. `reply(text)` sends a text answer in the
// conversation and returns a promise.
export function renderDocument(source, { reply }) {
  try {
    if (!isObject(source))
      throw new Error('not a document');
    const doc = new RichDocument(source, { reply });
    doc.draw();
    return doc;
  } catch {
    return { node: placeholder('This rich message cannot be shown.'), approvalValues: new Set(),
      setAnswer() {} };
  }
}

// What drawing one rich message may cost. A document is data from another user, and a small
// one can ask for a great deal (a repeat over a large state array, a template with thousands of
// references), so every drawing runs against a budget: DOM nodes made, characters of text put
// in the page, and time. Past any of them the drawing stops and the whole document gives way to
// a placeholder; the page and every other message are unaffected.

export const documentLimits = Object.freeze({
  nodes: 10000,
  text: 100000,
  milliseconds: 500,
});

// How deeply values, conditions and elements may nest. Deeper ones are refused rather than
// followed, so no walk can run out of call stack.
export const maxDepth = 64;

// Thrown when a drawing passes a limit; it ends the drawing, not just the element.
export class OverBudget extends Error {
  constructor(what) {
    super(`over budget: ${what}`);
    this.name = 'OverBudget';
    this.what = what;
  }
}

// Thrown for a part of a document that cannot be drawn (nested too deeply, say); it ends only
// the element that holds it, which shows a placeholder.
export class DocumentError extends Error {
  constructor(message) {
    super(message);
    this.name = 'DocumentError';
  }
}

// The clock is read every this many steps: often enough to stop within a few milliseconds of
// the limit, rarely enough to cost nothing.
const stepsPerClockRead = 64;

export class Budget {
  constructor(limits = documentLimits, now = () => performance.now()) {
    this.limits = limits;
    this.now = now;
    this.nodes = 0;
    this.text = 0;
    this.steps = 0;
    this.deadline = now() + limits.milliseconds;
  }

  // One unit of work that makes nothing (a value resolved, a condition tested).
  step() {
    this.steps += 1;
    if (this.steps % stepsPerClockRead === 0 && this.now() > this.deadline)
      throw new OverBudget('time');
  }

  // A DOM node about to be made.
  node() {
    this.nodes += 1;
    if (this.nodes > this.limits.nodes)
      throw new OverBudget('nodes');
    this.step();
  }

  // Characters of text about to be put in the page.
  chars(count) {
    this.text += count;
    if (this.text > this.limits.text)
      throw new OverBudget('text');
  }

  // Characters that may still be put in the page.
  textLeft() {
    return this.limits.text - this.text;
  }
}

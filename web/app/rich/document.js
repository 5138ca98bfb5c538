// One rich message as the page draws it: a document {root, elements, state} whose elements are
// the catalog's components, with a state model that actions change, repeats over state arrays,
// visibility conditions, dynamic props and state watchers.
//
// A document is data from another user. It is never parsed as markup: every node is made with
// createElement, every text goes in as text, attributes come from an allow-list (dom.js), and
// images from other sites load only when the person asks. Every drawing runs on a budget
// (budget.js): elements nest at most `maxElementDepth` deep, values and conditions at most
// `maxDepth`, and past the budget for nodes, text or time the document shows a placeholder
// instead. An element that is unknown, malformed or cannot be drawn shows a placeholder of its
// own and the rest of the document is drawn.
import { h, svg, safeURL } from '../dom.js';
import { Budget, DocumentError, OverBudget, maxDepth } from './budget.js';
import { components } from './components.js';
import { condition, itemScope, resolve, same, scopeOf } from './expressions.js';
import { parseMarkdown } from './markdown.js';
import { childPointer, isObject, parsePointer, readPointer, writePointer } from './pointer.js';

const maxElementDepth = 48;
const maxWatcherRounds = 16;

function own(object, key) {
  return Object.prototype.hasOwnProperty.call(object, key) ? object[key] : undefined;
}

// An element's key as a placeholder names it: keys are the sender's and can be of any length.
function named(key) {
  return key.length > 40 ? `${key.slice(0, 40)}…` : key;
}

function newID() {
  if (crypto.randomUUID)
    return crypto.randomUUID();
  return `id-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export function placeholder(reason) {
  return h('div', { class: 'jr-invalid', role: 'note' }, `⚠ ${reason}`);
}

// Whether `url` is a file uploaded to this server, which may load without asking.
export function isOwnUpload(url) {
  try {
    const parsed = new URL(url);
    return parsed.origin === window.location.origin && parsed.pathname.startsWith('/static/uploads/');
  } catch {
    return false;
  }
}

// `value` with every "$id" text replaced by a new unique ID.
function withIDs(value, budget, depth = 0) {
  budget.step();
  if (value === '$id')
    return newID();
  if (depth >= maxDepth)
    throw new DocumentError('nested too deeply');
  if (Array.isArray(value))
    return value.map((v) => withIDs(v, budget, depth + 1));
  if (isObject(value))
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, withIDs(v, budget, depth + 1)]));
  return value;
}

export class RichDocument {
  // `reply(text)` sends a text answer in the conversation and returns a promise.
  constructor(source, { reply }) {
    this.elements = isObject(source.elements) ? source.elements : {};
    this.rootKey = source.root;
    this.state = isObject(source.state) ? source.state : {};
    this.reply = reply;
    this.node = h('div', { class: 'json-render' });
    this.bound = new Set();           // state paths bound to inputs in the last drawing
    this.replies = new Map();         // ApprovalCard key -> {status, value, error}
    this.answer = null;               // the value this person answered the cards with
    this.approvalValues = new Set();  // every reply value the cards offered in the last drawing
    this.allowedHosts = new Set();    // sites the person let images load from
    this.watchers = [];
    for (const element of Object.values(this.elements)) {
      if (!isObject(element) || !isObject(element.watch))
        continue;
      for (const [path, binding] of Object.entries(element.watch)) {
        if (parsePointer(path))
          this.watchers.push({ path, binding, last: readPointer(this.state, path) });
      }
    }
  }

  // ---- drawing ----

  draw() {
    const focused = this.node.contains(document.activeElement)
      ? document.activeElement.dataset.jrFocus : undefined;
    this.budget = new Budget();
    this.bound = new Set();
    this.approvalValues = new Set();
    let drawn;
    try {
      drawn = typeof this.rootKey === 'string'
        ? this.element(this.rootKey, scopeOf(this.state, this.bound), [], 0)
        : placeholder('This rich message has no root element.');
    } catch (error) {
      drawn = this.tooLarge(error);
    }
    this.node.replaceChildren(...(drawn ? [drawn] : []));
    if (focused) {
      const again = [...this.node.querySelectorAll('[data-jr-focus]')]
        .find((n) => n.dataset.jrFocus === focused);
      again?.focus();
    }
  }

  tooLarge(error) {
    if (!(error instanceof OverBudget))
      return placeholder('This rich message cannot be shown.');
    const node = placeholder('This rich message is too large to show.');
    node.classList.add('jr-too-large');
    node.dataset.jrOver = error.what;
    return node;
  }

  element(key, scope, trail, depth) {
    this.budget.step();
    if (depth > maxElementDepth)
      return this.placeholder('Nested too deeply');
    if (trail.includes(key))
      return this.placeholder(`Element “${named(key)}” contains itself`);
    const element = own(this.elements, key);
    if (!isObject(element))
      return this.placeholder(`Missing element “${named(key)}”`);
    const type = typeof element.type === 'string' ? element.type : '';
    try {
      if ('visible' in element && !condition(element.visible, scope, this.budget))
        return null;
      const component = own(components, type);
      if (!component)
        return this.placeholder(`Unsupported component “${named(type) || 'none'}”`);
      const props = isObject(element.props) ? resolve(element.props, scope, this.budget) : {};
      const problem = component.check && component.check(props);
      if (problem)
        return this.placeholder(`Invalid ${type}: ${problem}`);
      const inner = [...trail, key];
      const children = component.container ? this.children(element, scope, inner, depth) : [];
      // Where focus was is found again by this key after a drawing.
      const focusKey = `${inner.map(named).join('/')}@${scope.itemPath ?? ''}`;
      this.budget.chars(focusKey.length);
      const node = component.draw(props, this, focusKey, children);
      node.dataset.jrType = type;
      const press = isObject(element.on) ? element.on.press ?? element.on.click : undefined;
      if (press !== undefined)
        this.pressable(node, press, scope, focusKey);
      return node;
    } catch (error) {
      if (error instanceof OverBudget)
        throw error;
      const reason = error instanceof DocumentError ? error.message : 'cannot be drawn';
      return this.placeholder(`Invalid ${named(type) || 'element'}: ${reason}`);
    }
  }

  children(element, scope, trail, depth) {
    const keys = Array.isArray(element.children)
      ? element.children.filter((k) => typeof k === 'string') : [];
    if (!isObject(element.repeat))
      return keys.map((k) => this.element(k, scope, trail, depth + 1));
    const path = element.repeat.statePath;
    const items = readPointer(scope.state, path);
    if (!Array.isArray(items))
      return [];
    const nodes = [];
    for (let index = 0; index < items.length; index += 1) {
      this.budget.step();
      const inner = itemScope(scope, items[index], index, childPointer(path, index));
      for (const k of keys)
        nodes.push(this.element(k, inner, trail, depth + 1));
    }
    return nodes;
  }

  pressable(node, binding, scope, focusKey) {
    node.classList.add('jr-pressable');
    if (node.tagName !== 'BUTTON') {
      node.setAttribute('role', 'button');
      node.setAttribute('tabindex', '0');
    }
    node.dataset.jrFocus = focusKey;
    node.addEventListener('click', (event) => {
      const target = event.target.closest('button, a');
      if (target && target !== node)
        return;
      this.run(binding, scope);
    });
    node.addEventListener('keydown', (event) => {
      if (event.target === node && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        this.run(binding, scope);
      }
    });
  }

  // ---- what components draw with ----

  // An element, its attributes and text charged to the budget. Text children count as nodes
  // of their own.
  h(tag, attributes, ...children) {
    this.charge(attributes, children);
    return h(tag, attributes, ...children);
  }

  svg(tag, attributes, ...children) {
    this.charge(attributes, children);
    return svg(tag, attributes, ...children);
  }

  charge(attributes, children) {
    this.budget.node();
    for (const [name, value] of Object.entries(attributes || {})) {
      if (typeof value === 'string' && name !== 'on' && name !== 'style')
        this.budget.chars(value.length);
    }
    const pending = [children];
    while (pending.length) {
      const child = pending.pop();
      if (Array.isArray(child)) {
        pending.push(...child);
      } else if (typeof child === 'string' || typeof child === 'number') {
        this.budget.node();
        this.budget.chars(String(child).length);
      }
    }
  }

  placeholder(reason) {
    this.budget.node();
    this.budget.chars(reason.length);
    return placeholder(reason);
  }

  markdown(content) {
    // What Markdown shows is about as long as what it is written in.
    if (content.length > this.budget.textLeft())
      throw new OverBudget('text');
    const build = (block) => (typeof block === 'string' ? block
      : this.h(block.tag, block.href ? { href: block.href, target: '_blank',
        rel: 'noopener noreferrer' } : {}, block.children.map(build)));
    return parseMarkdown(content, safeURL).map(build);
  }

  // An image: one uploaded to this server loads; one from another site loads once the person
  // has asked for that site in this message, and until then is a button that asks.
  picture(src, { alt, className, width, height, fallback, offerLoad = false }) {
    const url = safeURL(src);
    if (!url)
      return fallback();
    const host = new URL(url).host;
    if (isOwnUpload(url) || this.allowedHosts.has(host)) {
      const img = this.h('img', { class: className, src: url, alt, width, height,
        loading: 'lazy', referrerpolicy: 'no-referrer' });
      img.addEventListener('error', () => {
        try {
          img.replaceWith(fallback());
        } catch {
          img.hidden = true;  // the drawing's budget is spent: show nothing rather than a broken image
        }
      });
      return img;
    }
    if (!offerLoad)
      return fallback();
    return this.h('button', { type: 'button', class: 'jr-load-image secondary',
      'data-jr-focus': `load:${url}`, on: { click: () => {
        this.allowedHosts.add(host);
        this.draw();
      } } }, `🖼 ${alt} · Load image from ${host}`);
  }

  // How an ApprovalCard stands: its status ('open', 'sending', 'sent', 'failed' or
  // 'answered') with the value concerned, and whether another card's reply is on its way.
  replyState(key, values) {
    for (const value of values)
      this.approvalValues.add(value);
    const busy = [...this.replies.values()].some((r) => r.status === 'sending');
    const own = this.replies.get(key);
    if (own && own.status !== 'failed')
      return { ...own, busy };
    if (this.answer !== null && values.includes(this.answer))
      return { status: 'answered', value: this.answer, busy };
    return { ...(own || { status: 'open' }), busy };
  }

  // Sends a card's answer once: the card stays disabled while it is on its way, whatever is
  // drawn again meanwhile, and no other card of the message sends meanwhile.
  sendReply(key, value) {
    const current = this.replies.get(key);
    if (current && (current.status === 'sending' || current.status === 'sent'))
      return;
    if ([...this.replies.values()].some((r) => r.status === 'sending'))
      return;
    this.replies.set(key, { status: 'sending', value });
    this.draw();
    Promise.resolve().then(() => this.reply(value)).then(() => {
      this.replies.set(key, { status: 'sent', value });
      this.draw();
    }, (error) => {
      this.replies.set(key, { status: 'failed', value, error: error.message });
      this.draw();
    });
  }

  // The value this person answered the cards with (null: not answered), from the messages of
  // the conversation.
  setAnswer(value) {
    if (this.answer === value)
      return;
    this.answer = value;
    this.draw();
  }

  // ---- actions ----

  run(binding, scope) {
    const budget = new Budget();
    for (const b of Array.isArray(binding) ? binding : [binding]) {
      try {
        this.act(b, scope, budget);
      } catch (error) {
        if (error instanceof OverBudget)
          break;
        // an action that cannot run changes nothing
      }
    }
    try {
      this.settle(budget);
    } catch {
      // watchers stop where their budget ends
    }
    this.draw();
  }

  act(binding, scope, budget) {
    if (!isObject(binding) || typeof binding.action !== 'string')
      return;
    const params = isObject(binding.params)
      ? resolve(binding.params, { ...scope, state: this.state }, budget) : {};
    const write = (path, value) => {
      this.state = writePointer(this.state, path, value) ?? this.state;
    };
    switch (binding.action) {
      case 'setState':
        write(params.statePath, params.value ?? null);
        break;
      case 'pushState': {
        const list = readPointer(this.state, params.statePath);
        const item = withIDs(params.value ?? null, budget);
        write(params.statePath, Array.isArray(list) ? [...list, item] : [item]);
        if (typeof params.clearStatePath === 'string')
          write(params.clearStatePath, '');
        break;
      }
      case 'removeState': {
        const list = readPointer(this.state, params.statePath);
        const index = typeof params.index === 'string' ? Number(params.index) : params.index;
        if (Array.isArray(list) && Number.isInteger(index) && index >= 0 && index < list.length)
          write(params.statePath, list.filter((_, i) => i !== index));
        break;
      }
      case 'validateForm': {
        const errors = {};
        for (const path of this.bound) {
          const v = readPointer(this.state, path);
          if (v === undefined || v === null || (typeof v === 'string' && v.trim() === '') ||
              (Array.isArray(v) && v.length === 0)) {
            const name = parsePointer(path)?.pop() || path;
            errors[name] = [`${name} is required`];
          }
        }
        write(typeof params.statePath === 'string' ? params.statePath : '/formValidation',
          { valid: Object.keys(errors).length === 0, errors });
        break;
      }
      default:
        break;  // not a built-in action: nothing happens
    }
  }

  // Runs the watchers of every path whose value changed, and of paths their actions change, a
  // bounded number of rounds.
  settle(budget) {
    for (let round = 0; round < maxWatcherRounds; round += 1) {
      const due = [];
      for (const watcher of this.watchers) {
        const now = readPointer(this.state, watcher.path);
        const changed = now !== watcher.last && !same(now, watcher.last, budget);
        watcher.last = now;
        if (changed)
          due.push(watcher);
      }
      if (!due.length)
        return;
      for (const watcher of due) {
        for (const b of Array.isArray(watcher.binding) ? watcher.binding : [watcher.binding])
          this.act(b, scopeOf(this.state), budget);
      }
    }
  }
}

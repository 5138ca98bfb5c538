// Builds DOM nodes without ever parsing HTML: text goes in as text nodes, attributes only from an
// allow-list, listeners through addEventListener. Nothing in here reads markup.

const allowedAttributes = new Set([
  'id', 'class', 'role', 'tabindex', 'type', 'name', 'value', 'placeholder', 'autocomplete',
  'for', 'title', 'alt', 'width', 'height', 'href', 'src', 'download', 'rel', 'target', 'lang',
  'disabled', 'hidden', 'required', 'minlength', 'maxlength', 'accept', 'multiple', 'max', 'min',
  'colspan', 'scope', 'datetime', 'open', 'inputmode', 'enterkeyhint', 'rows', 'spellcheck',
  'autofocus', 'loading', 'dir', 'readonly', 'referrerpolicy', 'viewBox', 'points', 'fill', 'stroke',
  'stroke-width', 'preserveAspectRatio', 'x', 'y', 'x1', 'x2', 'y1', 'y2', 'r', 'cx', 'cy',
  'vector-effect', 'focusable',
]);

const urlAttributes = new Set(['href', 'src']);

// Whether a URL may be loaded or followed: http(s), or relative to this origin.
export function safeURL(value) {
  if (typeof value !== 'string' || value.trim() === '')
    return null;
  let url;
  try {
    url = new URL(value.trim(), window.location.origin);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:')
    return null;
  return url.href;
}

export function setAttribute(node, name, value) {
  if (value === undefined || value === null || value === false)
    return;
  const allowed = allowedAttributes.has(name) || name.startsWith('aria-') ||
      name.startsWith('data-');
  if (!allowed)
    throw new Error(`attribute not allowed: ${name}`);
  if (urlAttributes.has(name)) {
    const url = safeURL(String(value));
    if (!url)
      return;
    value = url;
  }
  node.setAttribute(name, value === true ? '' : String(value));
}

function append(node, child) {
  if (child === null || child === undefined || child === false)
    return;
  if (Array.isArray(child)) {
    for (const each of child)
      append(node, each);
    return;
  }
  node.append(child instanceof Node ? child : document.createTextNode(String(child)));
}

// h('button', {class: 'x', on: {click: fn}}, 'text', child...)
export function h(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  return fill(node, attributes, children);
}

const svgNS = 'http://www.w3.org/2000/svg';

export function svg(tag, attributes = {}, ...children) {
  return fill(document.createElementNS(svgNS, tag), attributes, children);
}

function fill(node, attributes, children) {
  for (const [name, value] of Object.entries(attributes || {})) {
    if (name === 'on') {
      for (const [event, listener] of Object.entries(value))
        node.addEventListener(event, listener);
    } else if (name === 'style') {
      // Through the CSS object model: allowed by the page's policy, unlike style attributes.
      for (const [property, v] of Object.entries(value))
        if (v !== undefined && v !== null)
          node.style.setProperty(property, String(v));
    } else {
      setAttribute(node, name, value);
    }
  }
  append(node, children);
  return node;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

// A form's action that runs one at a time, as sending must: while it runs the form is marked
// busy, `area` is read-only and `button` disabled, and asking again does nothing.
export function oneAtATime(form, area, button, action) {
  let running = false;
  return async (...args) => {
    if (running)
      return;
    running = true;
    area.readOnly = true;
    button.disabled = true;
    form.setAttribute('aria-busy', 'true');
    try {
      await action(...args);
    } finally {
      running = false;
      area.readOnly = false;
      button.disabled = false;
      form.removeAttribute('aria-busy');
    }
  };
}

// JSON Pointers into a rich message's state. The state is never changed in place: a write
// returns a new root that shares every untouched part with the old one, so a value read from
// state can be handed to a component or kept by a watcher without copying it.

// Keys that would reach an object's prototype rather than its own data.
export const unsafeKeys = new Set(['__proto__', 'prototype', 'constructor']);

export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// State is data shaped by a person's document; no sensible path is longer than this.
export const maxPointerSteps = 128;

// The reference tokens of `path` ("" is the whole state), or null for a malformed pointer, one
// longer than `maxPointerSteps` or one that names an unsafe key.
export function parsePointer(path) {
  if (typeof path !== 'string')
    return null;
  if (path === '')
    return [];
  if (!path.startsWith('/'))
    return null;
  const parts = path.slice(1).split('/', maxPointerSteps + 1);
  if (parts.length > maxPointerSteps)
    return null;
  const tokens = parts.map((p) => p.replace(/~1/g, '/').replace(/~0/g, '~'));
  return tokens.some((p) => unsafeKeys.has(p)) ? null : tokens;
}

// The pointer of `key` below `path`.
export function childPointer(path, key) {
  return `${path}/${String(key).replace(/~/g, '~0').replace(/\//g, '~1')}`;
}

const arrayIndex = /^(0|[1-9]\d*)$/;

function own(node, key) {
  return Object.prototype.hasOwnProperty.call(node, key) ? node[key] : undefined;
}

// The value at `path`, or undefined where there is none.
export function readPointer(root, path) {
  const parts = parsePointer(path);
  if (!parts)
    return undefined;
  let node = root;
  for (const part of parts) {
    if (Array.isArray(node))
      node = arrayIndex.test(part) ? node[Number(part)] : undefined;
    else if (isObject(node))
      node = own(node, part);
    else
      return undefined;
    if (node === undefined)
      return undefined;
  }
  return node;
}

// A new root with `value` at `path`, or null when the path cannot hold it (a malformed
// pointer, the root itself, an array index past the end). Missing steps become objects; "-"
// as an array index appends.
export function writePointer(root, path, value) {
  const parts = parsePointer(path);
  if (!parts || parts.length === 0)
    return null;
  const copies = [];
  let node = root;
  for (let i = 0; i < parts.length; i += 1) {
    const part = parts[i];
    let copy;
    let key;
    if (Array.isArray(node)) {
      key = part === '-' ? node.length : arrayIndex.test(part) ? Number(part) : -1;
      if (key < 0 || key > node.length)
        return null;
      copy = node.slice();
    } else {
      key = part;
      copy = isObject(node) ? { ...node } : {};
    }
    copies.push([copy, key]);
    node = Array.isArray(copy) ? copy[key] : own(copy, key);
  }
  let child = value;
  for (let i = copies.length - 1; i >= 0; i -= 1) {
    const [copy, key] = copies[i];
    copy[key] = child;
    child = copy;
  }
  return child;
}

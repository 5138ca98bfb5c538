// The values of a rich message: dynamic props ({"$state"}, {"$bindState"}, {"$item"},
// {"$bindItem"}, {"$index"}, {"$cond"}, {"$template"}), visibility conditions, and equality of
// state values. Everything here is pure: it reads the state it is given and the document's
// props, and charges each step to the drawing's budget. Nesting deeper than `maxDepth` is
// refused with a DocumentError instead of being followed.
import { DocumentError, OverBudget, maxDepth } from './budget.js';
import { childPointer, isObject, readPointer, unsafeKeys } from './pointer.js';

// What expressions are read against: the state, and inside a repeat the current item, its
// index and its pointer. `bound` collects the state paths that props bind two ways.
export function scopeOf(state, bound = new Set()) {
  return { state, bound, hasItem: false, item: undefined, index: undefined, itemPath: undefined };
}

export function itemScope(scope, item, index, itemPath) {
  return { ...scope, hasItem: true, item, index, itemPath };
}

function deeper(depth) {
  if (depth >= maxDepth)
    throw new DocumentError('nested too deeply');
  return depth + 1;
}

function own(node, key) {
  return isObject(node) && typeof key === 'string' && !unsafeKeys.has(key) &&
      Object.prototype.hasOwnProperty.call(node, key) ? node[key] : undefined;
}

// The value a prop stands for. Values read from state are the state's own (never changed in
// place, so never copied); everything else is built anew.
export function resolve(value, scope, budget, depth = 0) {
  budget.step();
  if (Array.isArray(value)) {
    const next = deeper(depth);
    return value.map((v) => resolve(v, scope, budget, next));
  }
  if (!isObject(value))
    return value;
  if (typeof value.$state === 'string')
    return readPointer(scope.state, value.$state);
  if (typeof value.$bindState === 'string') {
    scope.bound.add(value.$bindState);
    return readPointer(scope.state, value.$bindState);
  }
  if ('$bindItem' in value) {
    if (scope.itemPath !== undefined && typeof value.$bindItem === 'string')
      scope.bound.add(childPointer(scope.itemPath, value.$bindItem));
    return own(scope.item, value.$bindItem);
  }
  if ('$item' in value) {
    if (!scope.hasItem)
      return undefined;
    return value.$item === '' || value.$item === true ? scope.item : own(scope.item, value.$item);
  }
  if ('$index' in value)
    return scope.index;
  if ('$cond' in value) {
    const next = deeper(depth);
    const chosen = condition(value.$cond, scope, budget, next) ? value.$then : value.$else;
    return resolve(chosen, scope, budget, next);
  }
  if (typeof value.$template === 'string')
    return template(value.$template, scope.state, budget);
  const next = deeper(depth);
  const out = {};
  for (const [k, v] of Object.entries(value)) {
    if (!unsafeKeys.has(k))
      out[k] = resolve(v, scope, budget, next);
  }
  return out;
}

const comparisons = ['eq', 'neq', 'gt', 'gte', 'lt', 'lte'];
const operandKeys = ['$item', '$index', '$bindItem', '$bindState'];

// Whether a visibility condition holds: true or false, {"$state": path} with "not" or one
// comparison, a list (all of them), {"$and": [...]} or {"$or": [...]}.
export function condition(c, scope, budget, depth = 0) {
  budget.step();
  if (c === true || c === false)
    return c;
  if (Array.isArray(c)) {
    const next = deeper(depth);
    return c.every((each) => condition(each, scope, budget, next));
  }
  if (!isObject(c))
    return false;
  if (Array.isArray(c.$and)) {
    const next = deeper(depth);
    return c.$and.every((each) => condition(each, scope, budget, next));
  }
  if (Array.isArray(c.$or)) {
    const next = deeper(depth);
    return c.$or.some((each) => condition(each, scope, budget, next));
  }
  let value;
  if (typeof c.$state === 'string') {
    value = readPointer(scope.state, c.$state);
  } else {
    const operand = operandKeys.find((key) => key in c);
    if (!operand)
      return false;
    value = resolve({ [operand]: c[operand] }, scope, budget, deeper(depth));
  }
  const op = comparisons.find((each) => each in c);
  let result;
  if (!op) {
    result = Boolean(value);
  } else {
    const other = resolve(c[op], scope, budget, deeper(depth));
    const ordered = (typeof value === 'number' && typeof other === 'number') ||
        (typeof value === 'string' && typeof other === 'string');
    switch (op) {
      case 'eq': result = same(value, other, budget); break;
      case 'neq': result = !same(value, other, budget); break;
      case 'gt': result = ordered && value > other; break;
      case 'gte': result = ordered && value >= other; break;
      case 'lt': result = ordered && value < other; break;
      default: result = ordered && value <= other; break;
    }
  }
  return c.not === true ? !result : result;
}

// A template's text with each ${/pointer} replaced by the state's value there (empty for none,
// JSON for objects and lists). The text it makes counts against what the page may still show.
export function template(text, state, budget) {
  const parts = [];
  let length = 0;
  const add = (piece) => {
    length += piece.length;
    if (length > budget.textLeft())
      throw new OverBudget('text');
    parts.push(piece);
  };
  // The same reference in one template is looked up once.
  const values = new Map();
  let last = 0;
  for (;;) {
    const open = text.indexOf('${', last);
    const close = open < 0 ? -1 : text.indexOf('}', open + 2);
    if (close < 0)
      break;
    budget.step();
    add(text.slice(last, open));
    const path = text.slice(open + 2, close).trim();
    if (!values.has(path))
      values.set(path, valueText(readPointer(state, path), budget, budget.textLeft() - length));
    add(values.get(path));
    last = close + 1;
  }
  add(text.slice(last));
  return parts.join('');
}

// A state value as text, within `limit` characters.
function valueText(value, budget, limit) {
  if (value === undefined || value === null)
    return '';
  if (typeof value !== 'object')
    return String(value);
  const out = [];
  let length = 0;
  const emit = (piece) => {
    length += piece.length;
    if (length > limit)
      throw new OverBudget('text');
    out.push(piece);
  };
  const write = (v, depth) => {
    budget.step();
    if (Array.isArray(v)) {
      const next = deeper(depth);
      emit('[');
      v.forEach((each, i) => {
        if (i)
          emit(',');
        write(each === undefined ? null : each, next);
      });
      emit(']');
    } else if (isObject(v)) {
      const next = deeper(depth);
      emit('{');
      Object.entries(v).forEach(([k, each], i) => {
        if (i)
          emit(',');
        emit(`${JSON.stringify(k)}:`);
        write(each === undefined ? null : each, next);
      });
      emit('}');
    } else {
      emit(JSON.stringify(v) ?? 'null');
    }
  };
  write(value, 0);
  return out.join('');
}

// Whether two JSON values are equal, compared without recursion.
export function same(a, b, budget) {
  const pending = [[a, b]];
  while (pending.length) {
    const [x, y] = pending.pop();
    budget.step();
    if (x === y)
      continue;
    if (Array.isArray(x)) {
      if (!Array.isArray(y) || x.length !== y.length)
        return false;
      for (let i = 0; i < x.length; i += 1)
        pending.push([x[i], y[i]]);
    } else if (isObject(x)) {
      if (!isObject(y))
        return false;
      const keys = Object.keys(x);
      if (keys.length !== Object.keys(y).length)
        return false;
      for (const key of keys) {
        if (!Object.prototype.hasOwnProperty.call(y, key))
          return false;
        pending.push([x[key], y[key]]);
      }
    } else {
      return false;
    }
  }
  return true;
}

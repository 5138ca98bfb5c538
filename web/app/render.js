// Draws a rich message: a document {root, elements, state} whose elements are the 19 catalog
// components, with a state model that actions change, repeats over state arrays, visibility
// conditions, dynamic props and state watchers.
//
// A document is data from another user. It is never parsed as markup: every node is made with
// createElement, every text goes in as text, attributes come from an allow-list (dom.js) and
// only http(s) or same-origin images load. An element that is unknown or malformed draws as a
// visible placeholder. Work is bounded (depth, node count, watcher rounds), so a hostile
// document cannot hang the page.
import { h, svg, safeURL } from './dom.js';
import { renderMarkdown } from './markdown.js';

const maxDepth = 48;
const maxNodes = 2000;
const maxWatcherRounds = 16;
const unsafeKeys = new Set(['__proto__', 'prototype', 'constructor']);

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function text(value) {
  if (typeof value === 'string')
    return value;
  if (typeof value === 'number' && Number.isFinite(value))
    return String(value);
  if (typeof value === 'boolean')
    return String(value);
  return undefined;
}

function number(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : undefined;
}

function oneOf(value, allowed, fallback) {
  return allowed.includes(value) ? value : fallback;
}

function userClasses(value) {
  if (typeof value !== 'string')
    return [];
  return value.split(/\s+/).filter((c) => /^[A-Za-z0-9_-]{1,40}$/.test(c)).slice(0, 8)
    .map((c) => `jr-x-${c}`);
}

function cssLength(value) {
  if (typeof value === 'number' && Number.isFinite(value) && value >= 0)
    return `${Math.min(value, 4000)}px`;
  if (typeof value === 'string') {
    const m = /^\s*(\d{1,4}(?:\.\d+)?)(px|%|rem|em|vw|vh|ch)?\s*$/.exec(value);
    if (m)
      return `${m[1]}${m[2] || 'px'}`;
  }
  return undefined;
}

function cssColor(value) {
  if (typeof value !== 'string')
    return undefined;
  const v = value.trim();
  return /^#[0-9a-fA-F]{3,8}$/.test(v) || /^[a-zA-Z]{3,20}$/.test(v) ||
      /^(rgb|rgba|hsl|hsla)\([0-9.,%\s]+\)$/.test(v) ? v : undefined;
}

// ---- JSON Pointers -----------------------------------------------------------------------------

function pointer(path) {
  if (typeof path !== 'string')
    return null;
  if (path === '')
    return [];
  if (!path.startsWith('/'))
    return null;
  const parts = path.slice(1).split('/').map((p) => p.replace(/~1/g, '/').replace(/~0/g, '~'));
  return parts.some((p) => unsafeKeys.has(p)) ? null : parts;
}

function read(root, path) {
  const parts = pointer(path);
  if (!parts)
    return undefined;
  let node = root;
  for (const part of parts) {
    if (Array.isArray(node)) {
      if (!/^(0|[1-9]\d*)$/.test(part))
        return undefined;
      node = node[Number(part)];
    } else if (isObject(node) && Object.prototype.hasOwnProperty.call(node, part)) {
      node = node[part];
    } else {
      return undefined;
    }
  }
  return node;
}

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// Writes a value, making objects along the way; "-" as an array index appends. False when the
// path cannot hold a value (a bad pointer, or a step through a text or number).
function write(root, path, value) {
  const parts = pointer(path);
  if (!parts || parts.length === 0)
    return false;
  let node = root;
  for (let i = 0; i < parts.length; i += 1) {
    const part = parts[i];
    const last = i === parts.length - 1;
    if (Array.isArray(node)) {
      const index = part === '-' ? node.length : /^(0|[1-9]\d*)$/.test(part) ? Number(part) : -1;
      if (index < 0 || index > node.length)
        return false;
      if (last) {
        node[index] = value;
        return true;
      }
      if (!isObject(node[index]) && !Array.isArray(node[index]))
        node[index] = {};
      node = node[index];
    } else if (isObject(node)) {
      if (last) {
        node[part] = value;
        return true;
      }
      if (!isObject(node[part]) && !Array.isArray(node[part]))
        node[part] = {};
      node = node[part];
    } else {
      return false;
    }
  }
  return false;
}

function same(a, b) {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

function newID() {
  if (crypto.randomUUID)
    return crypto.randomUUID();
  return `id-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

// ---- components --------------------------------------------------------------------------------

function placeholder(reason) {
  return h('div', { class: 'jr-invalid', role: 'note' }, `⚠ ${reason}`);
}

function formatNumber(value, format, currency) {
  try {
    if (format === 'currency' && /^[A-Za-z]{3}$/.test(currency || ''))
      return new Intl.NumberFormat(undefined, { style: 'currency', currency: currency.toUpperCase() })
        .format(value);
    if (format === 'percent')
      return `${new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 }).format(value)}%`;
    return new Intl.NumberFormat().format(value);
  } catch {
    return String(value);
  }
}

function chartData(props) {
  return props.data.filter(isObject).slice(0, 200).map((d) => ({
    label: text(d.label) ?? '',
    value: number(d.value) ?? 0,
    color: cssColor(d.color),
  }));
}

function chartFrame(kind, props, body, data) {
  const summary = data.map((d) => `${d.label}: ${formatNumber(d.value, props.format, props.currency)}`)
    .join(', ');
  return h('figure', { class: `jr-chart jr-${kind}` },
    text(props.title) ? h('figcaption', { class: 'jr-chart-title' }, text(props.title)) : null,
    text(props.description) ? h('p', { class: 'jr-muted' }, text(props.description)) : null,
    h('div', { role: 'img', 'aria-label': summary || 'No data' }, body));
}

function chartMax(props, data) {
  const given = number(props.maxValue);
  const largest = Math.max(0, ...data.map((d) => d.value));
  return given && given > 0 ? given : largest || 1;
}

function initials(name) {
  return name.trim().split(/\s+/).slice(0, 2).map((w) => [...w][0] || '').join('').toUpperCase();
}

// Each component: `check` names a missing or wrong required prop, `draw` makes the node.
// Containers get their drawn children.
const components = {
  ApprovalCard: {
    check: (p) => (text(p.title) === undefined ? 'title is required' : null),
    draw: (p, doc, key) => {
      const actions = Array.isArray(p.actions) ? p.actions.filter(isObject).slice(0, 12) : [];
      const sent = doc.replies.get(key);
      const status = h('p', { class: 'jr-reply-status', role: 'status' },
        sent ? `Sent “${sent}”` : '');
      const buttons = actions.map((action) => {
        const label = text(action.label) ?? text(action.value) ?? 'Reply';
        const value = text(action.value) ?? label;
        const variant = oneOf(action.variant, ['primary', 'secondary', 'destructive'], 'secondary');
        const button = h('button', { type: 'button', class: `jr-button jr-button-${variant}`,
          disabled: Boolean(sent), 'data-value': value });
        button.textContent = label;
        button.addEventListener('click', async () => {
          for (const b of buttons)
            b.disabled = true;
          status.textContent = 'Sending…';
          try {
            await doc.reply(value);
            doc.replies.set(key, label);
            status.textContent = `Sent “${label}”`;
          } catch (error) {
            for (const b of buttons)
              b.disabled = false;
            status.textContent = `Not sent: ${error.message}`;
          }
        });
        return button;
      });
      const details = Array.isArray(p.details) ? p.details.map(text).filter((t) => t !== undefined)
        : [];
      return h('section', { class: 'jr-approval', 'aria-label': text(p.title) },
        text(p.badge) ? h('span', { class: 'jr-badge jr-badge-secondary' }, text(p.badge)) : null,
        h('h3', { class: 'jr-approval-title' }, text(p.title)),
        details.length ? h('ul', { class: 'jr-details' }, details.map((d) => h('li', {}, d))) : null,
        text(p.replyHint) ? h('p', { class: 'jr-muted' }, text(p.replyHint)) : null,
        buttons.length ? h('div', { class: 'jr-actions' }, buttons) : null,
        status);
    },
  },
  Alert: {
    check: (p) => (text(p.title) === undefined ? 'title is required' : null),
    draw: (p) => h('div', { class: `jr-alert jr-alert-${oneOf(p.type, ['info', 'success', 'warning', 'error'], 'info')}`,
      role: 'note' },
    h('strong', {}, text(p.title)),
    text(p.message) ? h('p', {}, text(p.message)) : null),
  },
  Avatar: {
    check: (p) => (text(p.name) === undefined ? 'name is required' : null),
    draw: (p) => {
      const name = text(p.name);
      const size = oneOf(p.size, ['sm', 'md', 'lg'], 'md');
      const fallback = () => h('span', { class: `jr-avatar jr-avatar-${size}`, role: 'img',
        'aria-label': name }, initials(name));
      const src = safeURL(p.src);
      if (!src)
        return fallback();
      const img = h('img', { class: `jr-avatar jr-avatar-${size}`, src, alt: name,
        referrerpolicy: 'no-referrer' });
      img.addEventListener('error', () => img.replaceWith(fallback()));
      return img;
    },
  },
  Badge: {
    check: (p) => (text(p.text) === undefined ? 'text is required' : null),
    draw: (p) => h('span', { class: `jr-badge jr-badge-${oneOf(p.variant, ['default', 'secondary', 'destructive', 'outline'], 'default')}` },
      text(p.text)),
  },
  BarGraph: {
    check: (p) => (!Array.isArray(p.data) ? 'data must be a list' : null),
    draw: (p) => {
      const data = chartData(p);
      const max = chartMax(p, data);
      const rows = data.map((d) => {
        const fill = h('span', { class: 'jr-bar-fill', style: {
          width: `${Math.max(0, Math.min(100, (d.value / max) * 100))}%`,
          'background-color': d.color } });
        return h('div', { class: 'jr-bar-row' },
          h('span', { class: 'jr-bar-label' }, d.label),
          h('span', { class: 'jr-bar-track' }, fill),
          h('span', { class: 'jr-bar-value' }, formatNumber(d.value, p.format, p.currency)));
      });
      return chartFrame('bargraph', p, rows, data);
    },
  },
  Card: {
    container: true,
    draw: (p, doc, key, children) => h('section', {
      class: ['jr-card', `jr-width-${oneOf(p.maxWidth, ['sm', 'md', 'lg', 'full'], 'full')}`,
        p.centered === true ? 'jr-centered' : '', ...userClasses(p.className)].join(' ').trim() },
    text(p.title) ? h('h3', { class: 'jr-card-title' }, text(p.title)) : null,
    text(p.description) ? h('p', { class: 'jr-muted' }, text(p.description)) : null,
    h('div', { class: 'jr-card-body' }, children)),
  },
  GitCommitLog: {
    check: (p) => (!Array.isArray(p.commits) ? 'commits must be a list' : null),
    draw: (p) => {
      const commits = p.commits.filter(isObject).slice(0, 200).map((c) => {
        const sha = text(c.sha) ?? '';
        const stats = isObject(c.stats) ? c.stats : null;
        const refs = Array.isArray(c.refs) ? c.refs.map(text).filter(Boolean) : [];
        const byline = [text(c.authorName), text(c.authoredAt) ? new Date(c.authoredAt).toLocaleString() : null]
          .filter((s) => s && s !== 'Invalid Date').join(' · ');
        return h('li', { class: 'jr-commit' },
          h('div', { class: 'jr-commit-head' },
            h('code', { class: 'jr-sha', title: sha }, sha.slice(0, 7)),
            h('span', { class: 'jr-subject' }, text(c.subject) ?? ''),
            c.isHead === true ? h('span', { class: 'jr-badge jr-badge-default' }, 'HEAD') : null,
            c.isMerge === true ? h('span', { class: 'jr-badge jr-badge-outline' }, 'merge') : null,
            refs.map((r) => h('span', { class: 'jr-badge jr-badge-secondary' }, r))),
          byline ? h('p', { class: 'jr-muted' }, byline) : null,
          text(c.body) ? h('p', { class: 'jr-commit-body' }, text(c.body)) : null,
          stats ? h('p', { class: 'jr-muted jr-stats' },
            [number(stats.filesChanged) !== undefined ? `${number(stats.filesChanged)} files` : null,
              number(stats.insertions) !== undefined ? `+${number(stats.insertions)}` : null,
              number(stats.deletions) !== undefined ? `−${number(stats.deletions)}` : null]
              .filter(Boolean).join(' ')) : null);
      });
      const where = [text(p.repository), text(p.branch)].filter(Boolean).join(' @ ');
      return h('section', { class: 'jr-commits' },
        text(p.title) ? h('h3', {}, text(p.title)) : null,
        where ? h('p', { class: 'jr-muted' }, where) : null,
        text(p.description) ? h('p', { class: 'jr-muted' }, text(p.description)) : null,
        h('ol', { class: 'jr-commit-list' }, commits));
    },
  },
  Grid: {
    container: true,
    draw: (p, doc, key, children) => {
      const columns = Math.max(1, Math.min(6, Math.round(number(p.columns) ?? 2)));
      return h('div', { class: [`jr-grid jr-cols-${columns}`,
        `jr-gap-${oneOf(p.gap, ['sm', 'md', 'lg', 'xl'], 'md')}`, ...userClasses(p.className)].join(' ') },
      children);
    },
  },
  Heading: {
    check: (p) => (text(p.text) === undefined ? 'text is required' : null),
    draw: (p) => h(oneOf(p.level, ['h1', 'h2', 'h3', 'h4'], 'h2'), { class: 'jr-heading' }, text(p.text)),
  },
  Image: {
    check: (p) => (text(p.alt) === undefined ? 'alt is required' : null),
    draw: (p) => {
      const size = (v) => {
        const n = number(v);
        return n !== undefined && n > 0 ? Math.min(Math.round(n), 4000) : undefined;
      };
      const src = safeURL(p.src);
      if (!src)
        return h('div', { class: 'jr-image-placeholder', role: 'img', 'aria-label': text(p.alt),
          style: { width: cssLength(size(p.width)), height: cssLength(size(p.height)) } },
        `🖼 ${text(p.alt)}`);
      return h('img', { class: 'jr-image', src, alt: text(p.alt), width: size(p.width),
        height: size(p.height), loading: 'lazy', referrerpolicy: 'no-referrer' });
    },
  },
  LineGraph: {
    check: (p) => (!Array.isArray(p.data) ? 'data must be a list' : null),
    draw: (p) => {
      const data = chartData(p);
      const max = chartMax(p, data);
      const width = 300;
      const height = 100;
      const step = data.length > 1 ? width / (data.length - 1) : 0;
      const at = (d, i) => [data.length > 1 ? i * step : width / 2,
        height - Math.max(0, Math.min(1, d.value / max)) * (height - 8) - 4];
      const points = data.map((d, i) => at(d, i).map((n) => n.toFixed(1)).join(',')).join(' ');
      const dots = data.map((d, i) => {
        const [x, y] = at(d, i);
        const dot = svg('circle', { cx: x.toFixed(1), cy: y.toFixed(1), r: 3, class: 'jr-dot' });
        if (d.color)
          dot.style.setProperty('fill', d.color);
        return dot;
      });
      const chart = svg('svg', { viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'none',
        class: 'jr-line-svg', 'aria-hidden': 'true', focusable: 'false' },
      svg('polyline', { points, fill: 'none', class: 'jr-line', 'vector-effect': 'non-scaling-stroke' }),
      dots);
      const labels = h('div', { class: 'jr-line-labels' }, data.map((d) => h('span', {},
        `${d.label} ${formatNumber(d.value, p.format, p.currency)}`)));
      return chartFrame('linegraph', p, [chart, labels], data);
    },
  },
  Markdown: {
    check: (p) => (text(p.content) === undefined ? 'content is required' : null),
    draw: (p) => h('div', { class: 'jr-markdown' }, renderMarkdown(text(p.content))),
  },
  Progress: {
    check: (p) => (number(p.value) === undefined ? 'value must be a number' : null),
    draw: (p) => {
      const max = number(p.max) > 0 ? number(p.max) : 100;
      const value = Math.max(0, Math.min(max, number(p.value)));
      const percent = Math.round((value / max) * 100);
      return h('div', { class: 'jr-progress' },
        text(p.label) ? h('span', { class: 'jr-progress-label' }, text(p.label)) : null,
        h('div', { class: 'jr-progress-track', role: 'progressbar', 'aria-valuemin': 0,
          'aria-valuemax': max, 'aria-valuenow': value, 'aria-label': text(p.label) ?? 'Progress' },
        h('span', { class: 'jr-progress-fill', style: { width: `${percent}%` } })),
        h('span', { class: 'jr-muted' }, `${percent}%`));
    },
  },
  Separator: {
    draw: (p) => (p.orientation === 'vertical'
      ? h('div', { class: 'jr-separator-vertical', role: 'separator', 'aria-orientation': 'vertical' })
      : h('hr', { class: 'jr-separator' })),
  },
  Skeleton: {
    draw: (p) => h('div', { class: `jr-skeleton${p.rounded === true ? ' jr-rounded' : ''}`,
      'aria-hidden': 'true', style: { width: cssLength(p.width), height: cssLength(p.height) } }),
  },
  Spinner: {
    draw: (p) => h('div', { class: `jr-spinner jr-spinner-${oneOf(p.size, ['sm', 'md', 'lg'], 'md')}`,
      role: 'status' }, h('span', { class: 'jr-spin', 'aria-hidden': 'true' }),
    h('span', { class: text(p.label) ? '' : 'visually-hidden' }, text(p.label) ?? 'Loading')),
  },
  Stack: {
    container: true,
    draw: (p, doc, key, children) => h('div', { class: ['jr-stack',
      `jr-${oneOf(p.direction, ['horizontal', 'vertical'], 'vertical')}`,
      `jr-gap-${oneOf(p.gap, ['none', 'sm', 'md', 'lg', 'xl'], 'md')}`,
      `jr-align-${oneOf(p.align, ['start', 'center', 'end', 'stretch'], 'stretch')}`,
      `jr-justify-${oneOf(p.justify, ['start', 'center', 'end', 'between', 'around'], 'start')}`,
      ...userClasses(p.className)].join(' ') }, children),
  },
  Table: {
    check: (p) => (!Array.isArray(p.columns) ? 'columns must be a list'
      : !Array.isArray(p.rows) ? 'rows must be a list' : null),
    draw: (p) => {
      const cell = (v) => text(v) ?? (v === null || v === undefined ? '' : JSON.stringify(v));
      return h('div', { class: 'jr-table-wrap' }, h('table', { class: 'jr-table' },
        text(p.caption) ? h('caption', {}, text(p.caption)) : null,
        h('thead', {}, h('tr', {}, p.columns.slice(0, 50).map((c) => h('th', { scope: 'col' }, cell(c))))),
        h('tbody', {}, p.rows.slice(0, 1000).map((row) => h('tr', {},
          (Array.isArray(row) ? row : [row]).slice(0, 50).map((c) => h('td', {}, cell(c))))))));
    },
  },
  Text: {
    check: (p) => (text(p.text) === undefined ? 'text is required' : null),
    draw: (p) => {
      const variant = oneOf(p.variant, ['body', 'caption', 'muted', 'lead', 'code'], 'body');
      return h('p', { class: `jr-text jr-text-${variant}` },
        variant === 'code' ? h('code', {}, text(p.text)) : text(p.text));
    },
  },
};

// ---- the document ------------------------------------------------------------------------------

class RichDocument {
  constructor(source, reply) {
    this.elements = isObject(source.elements) ? source.elements : {};
    this.rootKey = source.root;
    this.state = isObject(source.state) ? clone(source.state) : {};
    this.reply = reply;
    this.replies = new Map();  // ApprovalCard key -> label of the answer sent
    this.fields = new Map();   // state paths bound to inputs in the last drawing
    this.container = h('div', { class: 'json-render' });
    this.watchers = [];
    for (const element of Object.values(this.elements)) {
      if (isObject(element) && isObject(element.watch)) {
        for (const [path, binding] of Object.entries(element.watch))
          if (pointer(path))
            this.watchers.push({ path, binding, last: JSON.stringify(read(this.state, path)) ?? '' });
      }
    }
  }

  // ---- values ----

  resolve(value, ctx) {
    if (Array.isArray(value))
      return value.map((v) => this.resolve(v, ctx));
    if (!isObject(value))
      return value;
    if ('$state' in value && typeof value.$state === 'string')
      return clone(read(this.state, value.$state));
    if ('$bindState' in value && typeof value.$bindState === 'string') {
      this.fields.set(value.$bindState, true);
      return clone(read(this.state, value.$bindState));
    }
    if ('$bindItem' in value) {
      if (ctx.itemPath && typeof value.$bindItem === 'string')
        this.fields.set(`${ctx.itemPath}/${value.$bindItem.replace(/~/g, '~0').replace(/\//g, '~1')}`, true);
      return isObject(ctx.item) && typeof value.$bindItem === 'string'
        ? clone(ctx.item[value.$bindItem]) : undefined;
    }
    if ('$item' in value) {
      if (!('item' in ctx))
        return undefined;
      if (value.$item === '' || value.$item === true)
        return clone(ctx.item);
      return isObject(ctx.item) && typeof value.$item === 'string' &&
          !unsafeKeys.has(value.$item) ? clone(ctx.item[value.$item]) : undefined;
    }
    if ('$index' in value)
      return ctx.index;
    if ('$cond' in value)
      return this.resolve(this.condition(value.$cond, ctx) ? value.$then : value.$else, ctx);
    if ('$template' in value && typeof value.$template === 'string') {
      return value.$template.replace(/\$\{([^}]*)\}/g, (_, path) => {
        const v = read(this.state, path.trim());
        if (v === undefined || v === null)
          return '';
        return typeof v === 'object' ? JSON.stringify(v) : String(v);
      });
    }
    const out = {};
    for (const [k, v] of Object.entries(value))
      if (!unsafeKeys.has(k))
        out[k] = this.resolve(v, ctx);
    return out;
  }

  condition(c, ctx) {
    if (c === true || c === false)
      return c;
    if (Array.isArray(c))
      return c.every((each) => this.condition(each, ctx));
    if (!isObject(c))
      return false;
    if (Array.isArray(c.$and))
      return c.$and.every((each) => this.condition(each, ctx));
    if (Array.isArray(c.$or))
      return c.$or.some((each) => this.condition(each, ctx));
    let value;
    if (typeof c.$state === 'string')
      value = read(this.state, c.$state);
    else if ('$item' in c || '$index' in c || '$bindItem' in c || '$bindState' in c)
      value = this.resolve({ ...c }, ctx);
    else
      return false;
    let result;
    const ops = ['eq', 'neq', 'gt', 'gte', 'lt', 'lte'].filter((op) => op in c);
    if (ops.length === 0) {
      result = Boolean(value);
    } else {
      const other = this.resolve(c[ops[0]], ctx);
      const ordered = (typeof value === 'number' && typeof other === 'number') ||
          (typeof value === 'string' && typeof other === 'string');
      switch (ops[0]) {
        case 'eq': result = same(value, other); break;
        case 'neq': result = !same(value, other); break;
        case 'gt': result = ordered && value > other; break;
        case 'gte': result = ordered && value >= other; break;
        case 'lt': result = ordered && value < other; break;
        default: result = ordered && value <= other; break;
      }
    }
    return c.not === true ? !result : result;
  }

  // ---- actions ----

  run(binding, ctx) {
    const bindings = Array.isArray(binding) ? binding : [binding];
    for (const b of bindings)
      this.act(b, ctx);
    this.settle();
    this.draw();
  }

  act(binding, ctx) {
    if (!isObject(binding) || typeof binding.action !== 'string')
      return;
    const params = isObject(binding.params) ? this.resolve(binding.params, ctx) : {};
    const withIDs = (v) => {
      if (v === '$id')
        return newID();
      if (Array.isArray(v))
        return v.map(withIDs);
      if (isObject(v))
        return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, withIDs(x)]));
      return v;
    };
    switch (binding.action) {
      case 'setState':
        write(this.state, params.statePath, clone(params.value) ?? null);
        break;
      case 'pushState': {
        const list = read(this.state, params.statePath);
        const item = withIDs(clone(params.value) ?? null);
        write(this.state, params.statePath, Array.isArray(list) ? [...list, item] : [item]);
        if (typeof params.clearStatePath === 'string')
          write(this.state, params.clearStatePath, '');
        break;
      }
      case 'removeState': {
        const list = read(this.state, params.statePath);
        const index = number(params.index);
        if (Array.isArray(list) && Number.isInteger(index) && index >= 0 && index < list.length)
          write(this.state, params.statePath, list.filter((_, i) => i !== index));
        break;
      }
      case 'validateForm': {
        const errors = {};
        for (const path of this.fields.keys()) {
          const v = read(this.state, path);
          if (v === undefined || v === null || (typeof v === 'string' && v.trim() === '') ||
              (Array.isArray(v) && v.length === 0)) {
            const name = pointer(path).pop() || path;
            errors[name] = [`${name} is required`];
          }
        }
        write(this.state, typeof params.statePath === 'string' ? params.statePath : '/formValidation',
          { valid: Object.keys(errors).length === 0, errors });
        break;
      }
      default:
        break;  // not a built-in action: nothing happens
    }
  }

  // Runs the watchers of every path whose value changed, and of paths their actions change, a
  // bounded number of rounds.
  settle() {
    for (let round = 0; round < maxWatcherRounds; round += 1) {
      const due = [];
      for (const watcher of this.watchers) {
        const now = JSON.stringify(read(this.state, watcher.path)) ?? '';
        if (now !== watcher.last) {
          watcher.last = now;
          due.push(watcher);
        }
      }
      if (!due.length)
        return;
      for (const watcher of due) {
        for (const b of Array.isArray(watcher.binding) ? watcher.binding : [watcher.binding])
          this.act(b, {});
      }
    }
  }

  // ---- drawing ----

  draw() {
    const focused = this.container.contains(document.activeElement)
      ? document.activeElement.dataset.jrFocus : undefined;
    this.count = 0;
    this.fields = new Map();
    const node = typeof this.rootKey === 'string'
      ? this.element(this.rootKey, { trail: [] }, 0)
      : placeholder('This rich message has no root element.');
    this.container.replaceChildren(...(node ? [node] : []));
    if (focused) {
      const again = [...this.container.querySelectorAll('[data-jr-focus]')]
        .find((n) => n.dataset.jrFocus === focused);
      if (again)
        again.focus();
    }
  }

  element(key, ctx, depth) {
    this.count += 1;
    if (depth > maxDepth)
      return placeholder('Nested too deeply');
    if (this.count > maxNodes)
      return this.count === maxNodes + 1 ? placeholder('Too many elements to show') : null;
    if (ctx.trail.includes(key))
      return placeholder(`Element “${key}” contains itself`);
    const element = Object.prototype.hasOwnProperty.call(this.elements, key)
      ? this.elements[key] : undefined;
    if (!isObject(element))
      return placeholder(`Missing element “${key}”`);
    if ('visible' in element && !this.condition(element.visible, ctx))
      return null;
    const type = typeof element.type === 'string' ? element.type : '';
    const component = Object.prototype.hasOwnProperty.call(components, type)
      ? components[type] : null;
    if (!component)
      return placeholder(`Unsupported component “${type || 'none'}”`);
    const props = isObject(element.props) ? this.resolve(element.props, ctx) : {};
    const problem = component.check && component.check(props);
    if (problem)
      return placeholder(`Invalid ${type}: ${problem}`);
    const inner = { ...ctx, trail: [...ctx.trail, key] };
    const children = component.container ? this.children(element, inner, depth) : [];
    const focusKey = [...inner.trail, ctx.index ?? ''].join('/');
    let node;
    try {
      node = component.draw(props, this, focusKey, children);
    } catch {
      return placeholder(`Invalid ${type}`);
    }
    node.dataset.jrType = type;
    const press = isObject(element.on) ? element.on.press ?? element.on.click : undefined;
    if (press !== undefined)
      this.pressable(node, press, ctx, focusKey);
    return node;
  }

  children(element, ctx, depth) {
    const keys = Array.isArray(element.children)
      ? element.children.filter((k) => typeof k === 'string') : [];
    if (!isObject(element.repeat))
      return keys.map((k) => this.element(k, ctx, depth + 1));
    const path = element.repeat.statePath;
    const items = read(this.state, path);
    if (!Array.isArray(items))
      return [];
    const nodes = [];
    for (let index = 0; index < items.length && this.count <= maxNodes; index += 1) {
      const itemCtx = { ...ctx, item: items[index], index, itemPath: `${path}/${index}` };
      for (const k of keys)
        nodes.push(this.element(k, itemCtx, depth + 1));
    }
    return nodes;
  }

  pressable(node, binding, ctx, focusKey) {
    node.classList.add('jr-pressable');
    if (node.tagName !== 'BUTTON') {
      node.setAttribute('role', 'button');
      node.setAttribute('tabindex', '0');
    }
    node.dataset.jrFocus = focusKey;
    node.addEventListener('click', (event) => {
      if (event.target.closest('button, a') && event.target.closest('button, a') !== node)
        return;
      this.run(binding, ctx);
    });
    node.addEventListener('keydown', (event) => {
      if (event.target === node && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        this.run(binding, ctx);
      }
    });
  }
}

// The drawn document; `reply(text)` sends a text answer in the conversation (ApprovalCard) and
// returns a promise.
export function renderDocument(source, { reply }) {
  if (!isObject(source))
    return placeholder('This rich message cannot be shown.');
  const doc = new RichDocument(source, reply);
  doc.draw();
  return doc.container;
}

export const componentNames = Object.keys(components);

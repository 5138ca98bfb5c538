// The 19 components a rich message is made of. Each has `check`, naming a missing or wrong
// required prop, and `draw(props, ui, key, children)`, which makes its node through `ui` (the
// drawing document): `ui.h` and `ui.svg` build elements against the drawing's budget,
// `ui.markdown` reads Markdown, `ui.picture` shows an image (one from another site only once
// the person asks for it), and `ui.replyState` / `ui.sendReply` serve ApprovalCards.
// Containers get their drawn children. Props are data from another user: every value is
// checked for its type, every choice against a list, every size clamped.
import { isObject } from './pointer.js';

export function text(value) {
  if (typeof value === 'string')
    return value;
  if (typeof value === 'number' && Number.isFinite(value))
    return String(value);
  if (typeof value === 'boolean')
    return String(value);
  return undefined;
}

export function number(value) {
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

// A length a document may ask for: pixels, percent, rem or em, each within bounds; the
// stylesheet also keeps every sized element within its message.
export function cssLength(value) {
  const bounds = { px: 2000, '%': 100, rem: 120, em: 120 };
  let amount;
  let unit = 'px';
  if (typeof value === 'number') {
    amount = value;
  } else if (typeof value === 'string') {
    const m = /^\s*(\d{1,5}(?:\.\d{1,4})?)(px|%|rem|em)?\s*$/.exec(value);
    if (!m)
      return undefined;
    amount = Number(m[1]);
    unit = m[2] || 'px';
  }
  if (!Number.isFinite(amount) || amount < 0)
    return undefined;
  return `${Math.min(amount, bounds[unit])}${unit}`;
}

function cssColor(value) {
  if (typeof value !== 'string')
    return undefined;
  const v = value.trim();
  return /^#[0-9a-fA-F]{3,8}$/.test(v) || /^[a-zA-Z]{3,20}$/.test(v) ||
      /^(rgb|rgba|hsl|hsla)\([0-9.,%\s]{1,60}\)$/.test(v) ? v : undefined;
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

function chartFrame(ui, kind, props, body, data) {
  const summary = data.map((d) => `${d.label}: ${formatNumber(d.value, props.format, props.currency)}`)
    .join(', ');
  return ui.h('figure', { class: `jr-chart jr-${kind}` },
    text(props.title) ? ui.h('figcaption', { class: 'jr-chart-title' }, text(props.title)) : null,
    text(props.description) ? ui.h('p', { class: 'jr-muted' }, text(props.description)) : null,
    ui.h('div', { role: 'img', 'aria-label': summary || 'No data' }, body));
}

function chartMax(props, data) {
  const given = number(props.maxValue);
  const largest = data.reduce((most, d) => Math.max(most, d.value), 0);
  return given && given > 0 ? given : largest || 1;
}

function initials(name) {
  return name.trim().split(/\s+/).slice(0, 2).map((w) => [...w][0] || '').join('').toUpperCase();
}

function approvalCard(p, ui, key) {
  const actions = (Array.isArray(p.actions) ? p.actions.filter(isObject) : []).slice(0, 12)
    .map((action) => {
      const label = text(action.label) ?? text(action.value) ?? 'Reply';
      return { label, value: text(action.value) ?? label,
        variant: oneOf(action.variant, ['primary', 'secondary', 'destructive'], 'secondary') };
    });
  const values = actions.map((a) => a.value);
  const reply = ui.replyState(key, values);
  const status = {
    sending: () => `Sending “${reply.value}”…`,
    sent: () => `Sent “${reply.value}”`,
    answered: () => `Answered “${reply.value}”`,
    failed: () => `Not sent: ${reply.error}. Try again.`,
  }[reply.status];
  const buttons = actions.map((action) => ui.h('button', {
    type: 'button', class: `jr-button jr-button-${action.variant}`, 'data-value': action.value,
    'data-jr-focus': `${key}#${action.value}`,
    disabled: reply.busy || ['sending', 'sent', 'answered'].includes(reply.status),
    on: { click: () => ui.sendReply(key, action.value) },
  }, action.label,
  action.value === action.label ? null
    : ui.h('span', { class: 'jr-sends' }, `sends “${action.value}”`)));
  const details = Array.isArray(p.details) ? p.details.map(text).filter((t) => t !== undefined)
    : [];
  return ui.h('section', { class: 'jr-approval', 'aria-label': text(p.title),
    'data-answer': reply.status === 'answered' || reply.status === 'sent' ? reply.value : undefined },
  text(p.badge) ? ui.h('span', { class: 'jr-badge jr-badge-secondary' }, text(p.badge)) : null,
  ui.h('h3', { class: 'jr-approval-title' }, text(p.title)),
  details.length ? ui.h('ul', { class: 'jr-details' }, details.map((d) => ui.h('li', {}, d))) : null,
  text(p.replyHint) ? ui.h('p', { class: 'jr-muted' }, text(p.replyHint)) : null,
  buttons.length ? ui.h('div', { class: 'jr-actions' }, buttons) : null,
  ui.h('p', { class: 'jr-reply-status', role: 'status' }, status ? status() : ''));
}

export const components = {
  ApprovalCard: {
    check: (p) => (text(p.title) === undefined ? 'title is required' : null),
    draw: approvalCard,
  },
  Alert: {
    check: (p) => (text(p.title) === undefined ? 'title is required' : null),
    draw: (p, ui) => ui.h('div', {
      class: `jr-alert jr-alert-${oneOf(p.type, ['info', 'success', 'warning', 'error'], 'info')}`,
      role: 'note' },
    ui.h('strong', {}, text(p.title)),
    text(p.message) ? ui.h('p', {}, text(p.message)) : null),
  },
  Avatar: {
    check: (p) => (text(p.name) === undefined ? 'name is required' : null),
    draw: (p, ui) => {
      const name = text(p.name);
      const size = oneOf(p.size, ['sm', 'md', 'lg'], 'md');
      const fallback = () => ui.h('span', { class: `jr-avatar jr-avatar-${size}`, role: 'img',
        'aria-label': name }, initials(name));
      return ui.picture(p.src, { alt: name, className: `jr-avatar jr-avatar-${size}`, fallback });
    },
  },
  Badge: {
    check: (p) => (text(p.text) === undefined ? 'text is required' : null),
    draw: (p, ui) => ui.h('span', { class: `jr-badge jr-badge-${oneOf(p.variant,
      ['default', 'secondary', 'destructive', 'outline'], 'default')}` }, text(p.text)),
  },
  BarGraph: {
    check: (p) => (!Array.isArray(p.data) ? 'data must be a list' : null),
    draw: (p, ui) => {
      const data = chartData(p);
      const max = chartMax(p, data);
      const rows = data.map((d) => ui.h('div', { class: 'jr-bar-row' },
        ui.h('span', { class: 'jr-bar-label' }, d.label),
        ui.h('span', { class: 'jr-bar-track' }, ui.h('span', { class: 'jr-bar-fill', style: {
          width: `${Math.max(0, Math.min(100, (d.value / max) * 100))}%`,
          'background-color': d.color } })),
        ui.h('span', { class: 'jr-bar-value' }, formatNumber(d.value, p.format, p.currency))));
      return chartFrame(ui, 'bargraph', p, rows, data);
    },
  },
  Card: {
    container: true,
    draw: (p, ui, key, children) => ui.h('section', {
      class: ['jr-card', `jr-width-${oneOf(p.maxWidth, ['sm', 'md', 'lg', 'full'], 'full')}`,
        p.centered === true ? 'jr-centered' : '', ...userClasses(p.className)].join(' ').trim() },
    text(p.title) ? ui.h('h3', { class: 'jr-card-title' }, text(p.title)) : null,
    text(p.description) ? ui.h('p', { class: 'jr-muted' }, text(p.description)) : null,
    ui.h('div', { class: 'jr-card-body' }, children)),
  },
  GitCommitLog: {
    check: (p) => (!Array.isArray(p.commits) ? 'commits must be a list' : null),
    draw: (p, ui) => {
      const commits = p.commits.filter(isObject).slice(0, 200).map((c) => {
        const sha = text(c.sha) ?? '';
        const stats = isObject(c.stats) ? c.stats : null;
        const refs = Array.isArray(c.refs) ? c.refs.map(text).filter(Boolean) : [];
        const authored = text(c.authoredAt) ? new Date(c.authoredAt) : null;
        const byline = [text(c.authorName),
          authored && !Number.isNaN(authored.getTime()) ? authored.toLocaleString() : null]
          .filter(Boolean).join(' · ');
        return ui.h('li', { class: 'jr-commit' },
          ui.h('div', { class: 'jr-commit-head' },
            ui.h('code', { class: 'jr-sha', title: sha }, sha.slice(0, 7)),
            ui.h('span', { class: 'jr-subject' }, text(c.subject) ?? ''),
            c.isHead === true ? ui.h('span', { class: 'jr-badge jr-badge-default' }, 'HEAD') : null,
            c.isMerge === true ? ui.h('span', { class: 'jr-badge jr-badge-outline' }, 'merge') : null,
            refs.map((r) => ui.h('span', { class: 'jr-badge jr-badge-secondary' }, r))),
          byline ? ui.h('p', { class: 'jr-muted' }, byline) : null,
          text(c.body) ? ui.h('p', { class: 'jr-commit-body' }, text(c.body)) : null,
          stats ? ui.h('p', { class: 'jr-muted jr-stats' },
            [number(stats.filesChanged) !== undefined ? `${number(stats.filesChanged)} files` : null,
              number(stats.insertions) !== undefined ? `+${number(stats.insertions)}` : null,
              number(stats.deletions) !== undefined ? `−${number(stats.deletions)}` : null]
              .filter(Boolean).join(' ')) : null);
      });
      const where = [text(p.repository), text(p.branch)].filter(Boolean).join(' @ ');
      return ui.h('section', { class: 'jr-commits' },
        text(p.title) ? ui.h('h3', {}, text(p.title)) : null,
        where ? ui.h('p', { class: 'jr-muted' }, where) : null,
        text(p.description) ? ui.h('p', { class: 'jr-muted' }, text(p.description)) : null,
        ui.h('ol', { class: 'jr-commit-list' }, commits));
    },
  },
  Grid: {
    container: true,
    draw: (p, ui, key, children) => {
      const columns = Math.max(1, Math.min(6, Math.round(number(p.columns) ?? 2)));
      return ui.h('div', { class: [`jr-grid jr-cols-${columns}`,
        `jr-gap-${oneOf(p.gap, ['sm', 'md', 'lg', 'xl'], 'md')}`, ...userClasses(p.className)]
        .join(' ') }, children);
    },
  },
  Heading: {
    check: (p) => (text(p.text) === undefined ? 'text is required' : null),
    draw: (p, ui) => ui.h(oneOf(p.level, ['h1', 'h2', 'h3', 'h4'], 'h2'), { class: 'jr-heading' },
      text(p.text)),
  },
  Image: {
    check: (p) => (text(p.alt) === undefined ? 'alt is required' : null),
    draw: (p, ui) => {
      const size = (v) => {
        const n = number(v);
        return n !== undefined && n > 0 ? Math.min(Math.round(n), 2000) : undefined;
      };
      const alt = text(p.alt);
      const fallback = () => ui.h('div', { class: 'jr-image-placeholder', role: 'img',
        'aria-label': alt, style: { width: cssLength(size(p.width)), height: cssLength(size(p.height)) } },
      `🖼 ${alt}`);
      return ui.picture(p.src, { alt, className: 'jr-image', width: size(p.width),
        height: size(p.height), fallback, offerLoad: true });
    },
  },
  LineGraph: {
    check: (p) => (!Array.isArray(p.data) ? 'data must be a list' : null),
    draw: (p, ui) => {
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
        return ui.svg('circle', { cx: x.toFixed(1), cy: y.toFixed(1), r: 3, class: 'jr-dot',
          style: { fill: d.color } });
      });
      const chart = ui.svg('svg', { viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'none',
        class: 'jr-line-svg', 'aria-hidden': 'true', focusable: 'false' },
      ui.svg('polyline', { points, fill: 'none', class: 'jr-line', 'vector-effect': 'non-scaling-stroke' }),
      dots);
      const labels = ui.h('div', { class: 'jr-line-labels' }, data.map((d) => ui.h('span', {},
        `${d.label} ${formatNumber(d.value, p.format, p.currency)}`)));
      return chartFrame(ui, 'linegraph', p, [chart, labels], data);
    },
  },
  Markdown: {
    check: (p) => (text(p.content) === undefined ? 'content is required' : null),
    draw: (p, ui) => ui.h('div', { class: 'jr-markdown' }, ui.markdown(text(p.content))),
  },
  Progress: {
    check: (p) => (number(p.value) === undefined ? 'value must be a number' : null),
    draw: (p, ui) => {
      const max = number(p.max) > 0 ? number(p.max) : 100;
      const value = Math.max(0, Math.min(max, number(p.value)));
      const percent = Math.round((value / max) * 100);
      return ui.h('div', { class: 'jr-progress' },
        text(p.label) ? ui.h('span', { class: 'jr-progress-label' }, text(p.label)) : null,
        ui.h('div', { class: 'jr-progress-track', role: 'progressbar', 'aria-valuemin': 0,
          'aria-valuemax': max, 'aria-valuenow': value, 'aria-label': text(p.label) ?? 'Progress' },
        ui.h('span', { class: 'jr-progress-fill', style: { width: `${percent}%` } })),
        ui.h('span', { class: 'jr-muted' }, `${percent}%`));
    },
  },
  Separator: {
    draw: (p, ui) => (p.orientation === 'vertical'
      ? ui.h('div', { class: 'jr-separator-vertical', role: 'separator', 'aria-orientation': 'vertical' })
      : ui.h('hr', { class: 'jr-separator' })),
  },
  Skeleton: {
    draw: (p, ui) => ui.h('div', { class: `jr-skeleton${p.rounded === true ? ' jr-rounded' : ''}`,
      'aria-hidden': 'true', style: { width: cssLength(p.width), height: cssLength(p.height) } }),
  },
  Spinner: {
    draw: (p, ui) => ui.h('div', {
      class: `jr-spinner jr-spinner-${oneOf(p.size, ['sm', 'md', 'lg'], 'md')}`, role: 'status' },
    ui.h('span', { class: 'jr-spin', 'aria-hidden': 'true' }),
    ui.h('span', { class: text(p.label) ? '' : 'visually-hidden' }, text(p.label) ?? 'Loading')),
  },
  Stack: {
    container: true,
    draw: (p, ui, key, children) => ui.h('div', { class: ['jr-stack',
      `jr-${oneOf(p.direction, ['horizontal', 'vertical'], 'vertical')}`,
      `jr-gap-${oneOf(p.gap, ['none', 'sm', 'md', 'lg', 'xl'], 'md')}`,
      `jr-align-${oneOf(p.align, ['start', 'center', 'end', 'stretch'], 'stretch')}`,
      `jr-justify-${oneOf(p.justify, ['start', 'center', 'end', 'between', 'around'], 'start')}`,
      ...userClasses(p.className)].join(' ') }, children),
  },
  Table: {
    check: (p) => (!Array.isArray(p.columns) ? 'columns must be a list'
      : !Array.isArray(p.rows) ? 'rows must be a list' : null),
    draw: (p, ui) => {
      const cell = (v) => text(v) ?? '';
      return ui.h('div', { class: 'jr-table-wrap', tabindex: 0, role: 'region',
        'aria-label': text(p.caption) ?? 'Table' }, ui.h('table', { class: 'jr-table' },
        text(p.caption) ? ui.h('caption', {}, text(p.caption)) : null,
        ui.h('thead', {}, ui.h('tr', {}, p.columns.map((c) => ui.h('th', { scope: 'col' }, cell(c))))),
        ui.h('tbody', {}, p.rows.map((row) => ui.h('tr', {},
          (Array.isArray(row) ? row : [row]).map((c) => ui.h('td', {}, cell(c))))))));
    },
  },
  Text: {
    check: (p) => (text(p.text) === undefined ? 'text is required' : null),
    draw: (p, ui) => {
      const variant = oneOf(p.variant, ['body', 'caption', 'muted', 'lead', 'code'], 'body');
      return ui.h('p', { class: `jr-text jr-text-${variant}` },
        variant === 'code' ? ui.h('code', {}, text(p.text)) : text(p.text));
    },
  },
};

export const componentNames = Object.keys(components);

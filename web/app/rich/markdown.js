// A small Markdown reader that builds DOM nodes directly: headings, paragraphs, lists, block
// quotes, fenced code, rules, and inline emphasis, code and links. Raw HTML is never
// interpreted: it shows as the text it is. Links go only to http(s) addresses.
import { h, safeURL } from './dom.js';

function inline(text) {
  const nodes = [];
  // code, bold, italic, link, in the order they are tried at each position
  const pattern = /(`+)([^`]|[^`][\s\S]*?[^`])\1|\*\*([^*]+)\*\*|__([^_]+)__|\*([^*\s][^*]*)\*|_([^_\s][^_]*)_|\[([^\]]+)\]\(([^()\s]+)\)/g;
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > last)
      nodes.push(text.slice(last, match.index));
    if (match[2] !== undefined) {
      nodes.push(h('code', {}, match[2]));
    } else if (match[3] !== undefined || match[4] !== undefined) {
      nodes.push(h('strong', {}, inline(match[3] ?? match[4])));
    } else if (match[5] !== undefined || match[6] !== undefined) {
      nodes.push(h('em', {}, inline(match[5] ?? match[6])));
    } else {
      const url = safeURL(match[8]);
      nodes.push(url ? h('a', { href: url, target: '_blank', rel: 'noopener noreferrer' },
        inline(match[7])) : match[0]);
    }
    last = match.index + match[0].length;
  }
  if (last < text.length)
    nodes.push(text.slice(last));
  return nodes;
}

export function renderMarkdown(source) {
  const lines = String(source).replace(/\r\n?/g, '\n').split('\n');
  const blocks = [];
  let i = 0;
  const paragraph = [];
  const flush = () => {
    if (paragraph.length) {
      blocks.push(h('p', {}, inline(paragraph.join(' '))));
      paragraph.length = 0;
    }
  };
  while (i < lines.length) {
    const line = lines[i];
    let m;
    if ((m = /^\s*(```|~~~)/.exec(line))) {
      flush();
      const fence = m[1];
      const code = [];
      i += 1;
      while (i < lines.length && !lines[i].trim().startsWith(fence))
        code.push(lines[i++]);
      i += 1;
      blocks.push(h('pre', {}, h('code', {}, code.join('\n'))));
      continue;
    }
    if ((m = /^(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line))) {
      flush();
      // Levels start below the message's own heading level.
      blocks.push(h(`h${Math.min(6, m[1].length + 2)}`, {}, inline(m[2])));
    } else if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) {
      flush();
      blocks.push(h('hr'));
    } else if (/^\s*>/.test(line)) {
      flush();
      const quoted = [];
      while (i < lines.length && /^\s*>/.test(lines[i]))
        quoted.push(lines[i++].replace(/^\s*>\s?/, ''));
      blocks.push(h('blockquote', {}, renderMarkdown(quoted.join('\n'))));
      continue;
    } else if (/^\s*([-*+]|\d+[.)])\s+/.test(line)) {
      flush();
      const ordered = /^\s*\d/.test(line);
      const items = [];
      while (i < lines.length && /^\s*([-*+]|\d+[.)])\s+/.test(lines[i]))
        items.push(h('li', {}, inline(lines[i++].replace(/^\s*([-*+]|\d+[.)])\s+/, ''))));
      blocks.push(h(ordered ? 'ol' : 'ul', {}, items));
      continue;
    } else if (line.trim() === '') {
      flush();
    } else {
      paragraph.push(line.trim());
    }
    i += 1;
  }
  flush();
  return blocks;
}

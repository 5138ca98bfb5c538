// A small Markdown reader: headings, paragraphs, lists, block quotes, fenced code, rules, and
// inline emphasis, code and links. It makes a tree of plain records ({tag, children, href}),
// which the components turn into DOM nodes under the drawing's budget. Raw HTML is never
// interpreted: it stays the text it is. Links go only to the addresses `linkTarget` accepts.
//
// Text comes from another user, so the reader takes time in proportion to its length: no
// pattern here can backtrack over a line, each inline marker finds its closer through an index
// built once per paragraph, and quotes nest at most `maxQuoteDepth` deep.

export const maxQuoteDepth = 8;
const maxInlineDepth = 6;

function node(tag, children = [], extra = {}) {
  return { tag, children, ...extra };
}

// Where each character next occurs at or after a position, found with indexOf and remembered,
// so that many openers looking for the same closer cost one search.
function nextFinder(text) {
  const found = new Map();
  return (ch, from) => {
    const known = found.get(ch);
    if (known && known.from <= from && (known.at >= from || known.at === -1))
      return known.at;
    const at = text.indexOf(ch, from);
    found.set(ch, { from, at });
    return at;
  };
}

// Runs of backticks: for each run, the index of the next run of the same length, so that a
// code span finds its closer at once.
function backtickRuns(text) {
  const runs = [];
  for (const match of text.matchAll(/`+/g))
    runs.push({ at: match.index, length: match[0].length, closer: -1 });
  const nextOfLength = new Map();
  for (let i = runs.length - 1; i >= 0; i -= 1) {
    runs[i].closer = nextOfLength.get(runs[i].length) ?? -1;
    nextOfLength.set(runs[i].length, i);
  }
  return new Map(runs.map((run) => [run.at, run]));
}

const isSpace = (ch) => ch === ' ' || ch === '\t' || ch === '\n';

const marks = /[`*_[]/;

function inline(text, linkTarget, depth = 0) {
  if (text === '')
    return [];
  if (depth >= maxInlineDepth || !marks.test(text))
    return [text];
  const next = nextFinder(text);
  const runs = text.includes('`') ? backtickRuns(text) : new Map();
  const runList = [...runs.values()];
  const urlEnds = new Map();
  const out = [];
  let plain = 0;
  let i = 0;
  const emit = (end, made) => {
    if (i > plain)
      out.push(text.slice(plain, i));
    out.push(made);
    i = end;
    plain = end;
  };
  while (i < text.length) {
    const ch = text[i];
    if (ch === '`') {
      const run = runs.get(i) ?? { length: 1, closer: -1 };
      if (run.closer >= 0) {
        const closer = runList[run.closer];
        emit(closer.at + closer.length, node('code', [text.slice(i + run.length, closer.at)]));
      } else {
        i += run.length;
      }
      continue;
    }
    if ((ch === '*' || ch === '_') && text[i + 1] === ch) {
      const close = next(ch, i + 2);
      if (close > i + 2 && text[close + 1] === ch) {
        emit(close + 2, node('strong', inline(text.slice(i + 2, close), linkTarget, depth + 1)));
        continue;
      }
    }
    if ((ch === '*' || ch === '_') && text[i + 1] !== undefined && text[i + 1] !== ch &&
        !isSpace(text[i + 1])) {
      const close = next(ch, i + 1);
      if (close > i + 1) {
        emit(close + 1, node('em', inline(text.slice(i + 1, close), linkTarget, depth + 1)));
        continue;
      }
    }
    if (ch === '[') {
      const close = next(']', i + 1);
      if (close > i + 1 && text[close + 1] === '(') {
        if (!urlEnds.has(close)) {
          let end = close + 2;
          while (end < text.length && !'()'.includes(text[end]) && !isSpace(text[end]))
            end += 1;
          urlEnds.set(close, text[end] === ')' && end > close + 2 ? end : -1);
        }
        const end = urlEnds.get(close);
        if (end > 0) {
          const href = linkTarget(text.slice(close + 2, end));
          const label = inline(text.slice(i + 1, close), linkTarget, depth + 1);
          emit(end + 1, href ? node('a', label, { href }) : text.slice(i, end + 1));
          continue;
        }
      }
    }
    i += 1;
  }
  if (plain < text.length)
    out.push(text.slice(plain));
  return out;
}

const listItem = /^\s*([-*+]|\d+[.)])\s+/;
const rule = /^\s*([-*_])(\s*\1){2,}\s*$/;

// "# Title ##" as a level and a text, or null. Done by hand: a pattern for the closing hashes
// would backtrack over a long line.
function heading(line) {
  const open = /^(#{1,6})(\s+|$)/.exec(line);
  if (!open)
    return null;
  let rest = line.slice(open[0].length).trimEnd();
  const hashes = /\s#+$/.exec(rest) || (/^#+$/.test(rest) ? { index: 0 } : null);
  if (hashes)
    rest = rest.slice(0, hashes.index).trimEnd();
  return { level: open[1].length, text: rest };
}

// The blocks of `source`. `linkTarget(url)` returns the address a link may go to, or null to
// leave the link as text.
export function parseMarkdown(source, linkTarget, depth = 0) {
  const lines = String(source).replace(/\r\n?/g, '\n').split('\n');
  const blocks = [];
  const paragraph = [];
  const flush = () => {
    if (paragraph.length) {
      blocks.push(node('p', inline(paragraph.join(' '), linkTarget)));
      paragraph.length = 0;
    }
  };
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const fence = /^\s*(```|~~~)/.exec(line);
    if (fence) {
      flush();
      const code = [];
      i += 1;
      while (i < lines.length && !lines[i].trim().startsWith(fence[1]))
        code.push(lines[i++]);
      i += 1;
      blocks.push(node('pre', [node('code', [code.join('\n')])]));
      continue;
    }
    const title = heading(line);
    if (title) {
      flush();
      // Levels start below the message's own heading level.
      blocks.push(node(`h${Math.min(6, title.level + 2)}`, inline(title.text, linkTarget)));
    } else if (rule.test(line)) {
      flush();
      blocks.push(node('hr'));
    } else if (/^\s*>/.test(line) && depth < maxQuoteDepth) {
      flush();
      const quoted = [];
      while (i < lines.length && /^\s*>/.test(lines[i]))
        quoted.push(lines[i++].replace(/^\s*>\s?/, ''));
      blocks.push(node('blockquote', parseMarkdown(quoted.join('\n'), linkTarget, depth + 1)));
      continue;
    } else if (listItem.test(line)) {
      flush();
      const ordered = /^\s*\d/.test(line);
      const items = [];
      while (i < lines.length && listItem.test(lines[i]))
        items.push(node('li', inline(lines[i++].replace(listItem, ''), linkTarget)));
      blocks.push(node(ordered ? 'ol' : 'ul', items));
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

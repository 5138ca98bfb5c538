import { test } from 'node:test';
import assert from 'node:assert/strict';

import { maxQuoteDepth, parseMarkdown } from '../../../web/app/rich/markdown.js';

const linkTarget = (url) => (/^https?:\/\//.test(url) ? url : null);
const md = (text) => parseMarkdown(text, linkTarget);
const n = (tag, children = [], extra = {}) => ({ tag, children, ...extra });

test('blocks and inline marks', () => {
  const cases = [
    ['# Title #', [n('h3', ['Title'])]],
    ['para one\nstill one\n\npara two', [n('p', ['para one still one']), n('p', ['para two'])]],
    ['- a\n- b', [n('ul', [n('li', ['a']), n('li', ['b'])])]],
    ['1. a', [n('ol', [n('li', ['a'])])]],
    ['```\n<b>code</b>\n```', [n('pre', [n('code', ['<b>code</b>'])])]],
    ['---', [n('hr')]],
    ['> quoted', [n('blockquote', [n('p', ['quoted'])])]],
    ['**bold** and *it* and `co*de`', [n('p', [n('strong', ['bold']), ' and ', n('em', ['it']), ' and ', n('code', ['co*de'])])]],
    ['[ok](https://example.com) [no](javascript:void)', [n('p', [n('a', ['ok'], { href: 'https://example.com' }), ' ', '[no](javascript:void)'])]],
    ['<img src=x onerror=alert(1)>', [n('p', ['<img src=x onerror=alert(1)>'])]],
    ['``a`b``', [n('p', [n('code', ['a`b'])])]],
    ['`unclosed', [n('p', ['`unclosed'])]],
  ];
  for (const [text, blocks] of cases)
    assert.deepEqual(md(text), blocks, text);
});

test('quotes nest only so deep; deeper markers stay text', () => {
  let depth = 0;
  let blocks = md('>'.repeat(100000) + ' deep');
  while (blocks[0]?.tag === 'blockquote') {
    depth += 1;
    blocks = blocks[0].children;
  }
  assert.equal(depth, maxQuoteDepth);
});

test('text built to make a reader backtrack is read in one pass', () => {
  // Each of these took a pattern-based reader quadratic time or more.
  const hostile = [
    '['.repeat(100000) + ']',
    '`a'.repeat(50000) + '``',
    '*a'.repeat(50000),
    `# ${' '.repeat(100000)}x`,
    '**'.repeat(50000),
    `[a](${'('.repeat(100000)}`,
  ];
  for (const text of hostile) {
    const started = process.hrtime.bigint();
    md(text);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    // Linear work on 100 KB takes milliseconds; quadratic would take minutes.
    assert.ok(seconds < 20, `${text.slice(0, 10)}…: ${seconds}s`);
  }
});

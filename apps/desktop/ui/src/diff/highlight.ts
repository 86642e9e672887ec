// Keyword, call and literal colouring of one line of source text.

const KEYWORDS = new Set(
  (
    'abstract as async await break case catch class const continue default def do else enum export ' +
    'extends false fn for from func function if impl import in interface let match mod mut new null ' +
    'package private protected pub public return self static struct super switch this throw trait true ' +
    'try type undefined use var void where while yield None True False nil'
  ).split(' '),
);
const LITERALS = new Set('true false null undefined None True False nil'.split(' '));

const CODE_PATH =
  /\.(m?[jt]sx?|cjs|rs|go|py|rb|java|kt|swift|c|h|cc|cpp|hpp|cs|php|scala|sh|zsh|bash|css|scss|vue|svelte|lua|dart|zig|sql)$/i;

export function isCodePath(path: string): boolean {
  return CODE_PATH.test(path);
}

export type Token = string | { cls: 'tok-k' | 'tok-f' | 'tok-n'; text: string };

// Strings (so words inside them stay plain), numbers, identifiers.
const PATTERN =
  /("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|`(?:[^`\\]|\\.)*`)|(\b\d[\d_]*(?:\.\d+)?\b)|([A-Za-z_$][\w$]*)/g;

export function highlightCode(text: string): Token[] {
  const out: Token[] = [];
  let plain = '';
  let last = 0;
  PATTERN.lastIndex = 0;
  for (let m = PATTERN.exec(text); m; m = PATTERN.exec(text)) {
    let cls: 'tok-k' | 'tok-f' | 'tok-n' | null = null;
    if (m[2] !== undefined) cls = 'tok-n';
    else if (m[3] !== undefined) {
      const word = m[3];
      if (LITERALS.has(word)) cls = 'tok-n';
      else if (KEYWORDS.has(word)) cls = 'tok-k';
      else if (text[m.index + word.length] === '(') cls = 'tok-f';
    }
    if (cls === null) continue;
    plain += text.slice(last, m.index);
    if (plain) out.push(plain);
    plain = '';
    out.push({ cls, text: m[0] });
    last = m.index + m[0].length;
  }
  const rest = plain + text.slice(last);
  if (rest) out.push(rest);
  return out;
}

// Makes kaviro-web.html, the page as one file for a USB stick (docs/WEB.md):
// the page's modules joined into one classic script (a page opened from
// file:// may load no module and fetch nothing), the core built with its
// WebAssembly inside it, the style and the icon inline, and a
// Content-Security-Policy that allows exactly these inline parts.
//
//   node make_single.mjs SOURCE_DIR CORE_JS OUTPUT

import { readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';

const [source, coreJs, output] = process.argv.slice(2);
const read = (name) => readFileSync(join(source, name), 'utf8');

// The modules in the order their imports need them.
const MODULES = ['link.js', 'kaviro.js', 'kernel_store.js', 'page_texts.js', 'progress.js', 'system.js', 'page.js'];
const variable = (file) => `kaviroModule_${file.replace(/\W/g, '_')}`;

function wrap(file, text) {
  const exported = [];
  let body = text.replace(/^import\s+createKaviroCore\s+from\s+'\.\/kaviro_core\.js';\n/m, '');
  body = body.replace(/^import\s*\{([^}]*)\}\s*from\s*'\.\/([\w.]+)';\n/gm, (_, names, from) => {
    const pairs = names.split(',').map((n) => n.trim()).filter(Boolean)
      .map((n) => n.replace(/^(\w+)\s+as\s+(\w+)$/, '$1: $2'));
    return `const { ${pairs.join(', ')} } = ${variable(from)};\n`;
  });
  body = body.replace(/^export\s*\{([^}]*)\};\n/gm, (_, names) => {
    exported.push(...names.split(',').map((n) => n.trim()).filter(Boolean));
    return '';
  });
  body = body.replace(/^export\s+((?:async\s+)?function|class|const|let)\s+(\w+)/gm, (_, kind, name) => {
    exported.push(name);
    return `${kind} ${name}`;
  });
  if (/^\s*(import|export)\b/m.test(body)) throw new Error(`${file}: an import or export this script cannot join`);
  // A classic script has no import.meta: the page's own address stands in.
  body = body.replaceAll('import.meta.url', 'document.baseURI');
  return `const ${variable(file)} = (() => {\n${body}\nreturn { ${exported.join(', ')} };\n})();\n`;
}

const core = readFileSync(coreJs, 'utf8');
const script = ['\'use strict\';', 'globalThis.kaviroEmbeddedCore = true;', core,
                ...MODULES.map((file) => wrap(file, read(file)))].join('\n');
const style = read('style.css');
const icon = `data:image/svg+xml;base64,${Buffer.from(read('icons/kaviro.svg')).toString('base64')}`;
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

let html = read('index.html');
const csp = `default-src 'none'; script-src ${hash(script)} 'wasm-unsafe-eval'; worker-src blob:; ` +
            `style-src ${hash(style)}; img-src data:; connect-src 'self'; object-src 'none'; ` +
            'base-uri \'none\'; form-action \'none\'';
const replacements = [
  [/content="default-src[^"]*"/, `content="${csp}"`],
  [/\s*<link rel="manifest"[^>]*>/, ''],
  [/\s*<link rel="apple-touch-icon"[^>]*>/, ''],
  [/<link rel="icon" href="icons\/kaviro.svg"/, `<link rel="icon" href="${icon}"`],
  [/<img src="icons\/kaviro.svg"/, `<img src="${icon}"`],
  [/<link rel="stylesheet" href="style.css">/, `<style>${style}</style>`],
  [/\s*<script type="module" src="page.js"><\/script>/, ''],
  [/<\/body>/, `<script>${script}</script>\n</body>`],
];
for (const [pattern, value] of replacements) {
  if (!pattern.test(html)) throw new Error(`index.html: no ${pattern}`);
  html = html.replace(pattern, () => value);
}
writeFileSync(output, html);

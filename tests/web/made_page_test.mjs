// A made intro's page (scripts/make-intro.sh) against its own intro-capture: the test
// interface's hash lines of a whole run equal intro-capture's, and the page carries the
// board's name as its title.
//   node made_page_test.mjs WEB_DIR INTRO_CAPTURE FONT_DIR KEY_AT TITLE
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {chromium} from 'playwright-core';

import {findChromium, serve} from './serve.mjs';

const [webDir, capture, fontDir, keyArg, title] = process.argv.slice(2);
if (!webDir || !capture || !fontDir || !keyArg || title === undefined) {
  console.error('usage: node made_page_test.mjs WEB_DIR INTRO_CAPTURE FONT_DIR KEY_AT TITLE');
  process.exit(2);
}
const key = Number(keyArg), frames = key + 400;

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} made page: ${what}${detail ? `: ${detail}` : ''}`);
  if (!ok) failures++;
}

const html = fs.readFileSync(path.join(webDir, 'index.html'), 'utf8');
check(html.includes(`<title>${title}</title>`), `the page's title is "${title}"`);

const {server, base} = await serve(webDir);
const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage();
  await page.goto(`${base}/index.html?frames=${frames}&key=${key}`);
  await page.waitForFunction(
      () => document.title === 'done' || (window.intro && window.intro.state === 'failed'), null,
      {timeout: 240000});
  const text = await page.textContent('#hashes');
  const hashes = text.slice(0, text.indexOf('wall_ms='));
  const native = spawnSync(capture, ['--dir', fontDir, '--frames', String(frames), '--key-at',
                                     String(key), '--hash', '--quiet'],
                           {encoding: 'utf8', maxBuffer: 1 << 26});
  check(native.status === 0, 'intro-capture ran', native.stderr);
  const count = hashes.split('\n').length - 1;
  check(count > key && hashes === native.stdout,
        `hash lines of the whole run (key at ${key}) equal intro-capture's`, `${count} lines`);
} catch (error) {
  check(false, 'the test ran to its end', error.stack || String(error));
} finally {
  await browser.close();
  server.kill();
}
process.exit(failures ? 1 : 0);

// The intro's web page in a real browser: Debian's Chromium, driven through playwright-core,
// with the page served by Python's static server.
//   node browser_test.mjs BUILD_WEB_DIR INTRO_CAPTURE ASSETS_DIR [SHOTS_DIR]
// Chromium is $CHROMIUM, else `chromium` on the PATH, else /usr/bin/chromium. Prints one line
// per check and the speed of the browser against intro-capture; exits non-zero on a failure.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {chromium} from 'playwright-core';

const [webDir, capture, assets, shotsArg] = process.argv.slice(2);
if (!webDir || !capture || !assets) {
  console.error('usage: node browser_test.mjs BUILD_WEB_DIR INTRO_CAPTURE ASSETS_DIR [SHOTS_DIR]');
  process.exit(2);
}

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? `: ${detail}` : ''}`);
  if (!ok) failures++;
  return ok;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    if (dir && fs.existsSync(candidate)) return candidate;
  }
  return '/usr/bin/chromium';
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The served tree: the page as built, and two copies whose font is missing or broken (a link
// to nothing, which the server cannot read).
function makeSite() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'intro-web-'));
  const files = ['index.html', 'page.js', 'sound.js', 'intro.js', 'intro.wasm'];
  for (const site of ['page', 'missing', 'broken']) {
    fs.mkdirSync(path.join(root, site));
    for (const f of files) fs.copyFileSync(path.join(webDir, f), path.join(root, site, f));
  }
  fs.copyFileSync(path.join(webDir, 'VELTROK.FNT'), path.join(root, 'page', 'VELTROK.FNT'));
  fs.symlinkSync(path.join(root, 'nowhere'), path.join(root, 'broken', 'VELTROK.FNT'));
  return root;
}

async function serve(root) {
  const port = await freePort();
  const server = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1',
                                   '-d', root], {stdio: 'ignore'});
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (up) return {server, base: `http://127.0.0.1:${port}`};
    await new Promise((r) => setTimeout(r, 100));
  }
  server.kill();
  throw new Error('the static server did not start');
}

// Console errors and uncaught exceptions of a page, to be checked at the end. `allowed` are
// console errors a page is expected to give (the failed fetch of a missing font).
function watch(page, allowed = []) {
  const errors = [];
  page.on('pageerror', (error) => errors.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    if (allowed.some((pattern) => pattern.test(message.text()))) return;
    errors.push(`console: ${message.text()}`);
  });
  return errors;
}

function state(page) {
  return page.evaluate(() => window.intro && window.intro.state);
}

// How the drawn canvas looks: the share of lit pixels in the top quarter of the 4:3 area
// (where the logo is) and in the whole area, and the number of distinct colours.
async function looks(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const {width, height} = canvas;
    const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    let areaW = width, areaH = Math.floor(width * 3 / 4);
    if (areaH > height) {
      areaH = height;
      areaW = Math.floor(height * 4 / 3);
    }
    const x0 = Math.floor((width - areaW) / 2), y0 = Math.floor((height - areaH) / 2);
    let lit = 0, litTop = 0, outside = 0;
    const colours = new Set();
    for (let y = 0; y < height; y += 2) {
      for (let x = 0; x < width; x += 2) {
        const i = (y * width + x) * 4;
        const on = data[i] + data[i + 1] + data[i + 2] > 48;
        const inside = x >= x0 && x < x0 + areaW && y >= y0 && y < y0 + areaH;
        if (!inside) {
          if (on) outside++;
          continue;
        }
        if (on) {
          lit++;
          if (y < y0 + areaH / 4) litTop++;
          colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
        }
      }
    }
    const samples = (areaW / 2) * (areaH / 2);
    return {lit: lit / samples, top: litTop / (samples / 4), outside, colours: colours.size};
  });
}

const root = makeSite();
const {server, base} = await serve(root);
const executablePath = findChromium();
// Playwright gives the browser a fresh profile of its own.
const browser = await chromium.launch({
  executablePath,
  args: [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    // Sound for the test only: Chromium's fake audio output, and the media permission prompt
    // answered. The page itself waits for a gesture either way.
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  ],
});
console.log(`browser: ${executablePath} ${browser.version()}`);

try {
  // ---- The test interface against intro-capture ----------------------------------------
  {
    const frames = 5000, key = 4000;
    const page = await browser.newPage();
    const errors = watch(page);
    await page.goto(`${base}/page/index.html?frames=${frames}&key=${key}`);
    await page.waitForFunction(
        () => document.title === 'done' || (window.intro && window.intro.state === 'failed'), null,
        {timeout: 300000});
    check(await state(page) === 'ended', 'the test interface ran', await page.textContent('#line'));
    const text = await page.textContent('#hashes');
    const lines = text.split('\n');
    const wall = lines.find((l) => l.startsWith('wall_ms=')) || 'wall_ms=';
    const browserHashes = text.slice(0, text.indexOf('wall_ms='));
    const begin = performance.now();
    const native = spawnSync(capture, ['--dir', assets, '--frames', String(frames), '--key-at',
                                       String(key), '--hash', '--quiet'],
                             {encoding: 'utf8', maxBuffer: 1 << 26});
    const nativeMs = performance.now() - begin;
    check(native.status === 0, 'intro-capture ran', native.stderr);
    const count = browserHashes.split('\n').length - 1;
    check(count > 4000 && browserHashes === native.stdout,
          `hash lines of frames 0-${frames - 1}, key at ${key}, equal intro-capture's`,
          `${count} lines`);
    check(text.endsWith(`${wall}\n`), 'the last line is wall_ms=W', wall);
    const browserMs = Number(wall.slice('wall_ms='.length));
    const browserFps = count / (browserMs / 1000), nativeFps = count / (nativeMs / 1000);
    console.log(`speed: browser ${browserFps.toFixed(0)} frames/s, intro-capture ${
        nativeFps.toFixed(0)} frames/s: ${(100 * browserFps / nativeFps).toFixed(0)} % of native`);
    check(errors.length === 0, 'no errors in the console', errors.join('; '));
    await page.close();
  }

  // ---- The page played in real time ----------------------------------------------------
  {
    const page = await browser.newPage({viewport: {width: 960, height: 600}});
    const errors = watch(page);
    await page.goto(`${base}/page/index.html`);
    await page.waitForFunction(() => window.intro && window.intro.state === 'waiting');
    const line = await page.textContent('#line');
    check(/click or press a key to start/i.test(line) && await page.isVisible('#line'),
          'the start line is shown', line);
    check(await page.title() === 'AURORA VAULT', 'the title is the board name', await page.title());
    const before = await looks(page);
    check(before.lit === 0, 'black before the start');
    await page.mouse.click(480, 300);
    await page.waitForFunction(() => window.intro.state === 'running');
    check(!(await page.isVisible('#line')), 'the start line is gone once running');
    const started = Date.now();
    // The lead (what the worklet holds, on average over about half a second), sampled every
    // 100 ms from the third second on.
    const lead = {min: Infinity, max: 0, sum: 0, n: 0};
    while (Date.now() - started < 20000) {
      await page.waitForTimeout(100);
      const ms = await page.evaluate(() => window.intro.lead_ms);
      if (Date.now() - started < 2000) continue;
      lead.min = Math.min(lead.min, ms);
      lead.max = Math.max(lead.max, ms);
      lead.sum += ms;
      lead.n++;
    }
    const mean = lead.sum / lead.n;
    const sound = await page.evaluate(() => ({...window.intro}));
    check(sound.underruns === 0 && sound.resets === 0,
          'no underruns and no reset of the lead after 20 s of play',
          `${sound.underruns} underruns, ${sound.resets} resets, ratio ${sound.ratio.toFixed(5)}`);
    check(lead.min > 0 && lead.max <= 50, 'a steady sound lead of at most 50 ms',
          `mean ${mean.toFixed(1)} ms, ${lead.min.toFixed(1)} to ${lead.max.toFixed(1)} ms`);
    check(sound.joins === 1, 'the clocks were joined once, at the start', `${sound.joins}`);

    // Screenshots after that (taking one can hold the page up): the intro, not black, with its
    // logo at the top and black around the picture.
    for (const at of [20, 24]) {
      await page.waitForTimeout(at * 1000 - (Date.now() - started));
      const look = await looks(page);
      const file = shotsArg ? path.join(shotsArg, `web-${at}s.png`) : null;
      await page.screenshot(file ? {path: file} : {});
      check(look.lit > 0.05 && look.top > 0.2 && look.colours > 16 && look.outside === 0,
            `at ${at} s the intro is on screen, logo at the top, black around it`,
            `lit ${(100 * look.lit).toFixed(0)} %, top ${(100 * look.top).toFixed(0)} %, ${
                look.colours} colours${file ? `, ${file}` : ''}`);
    }

    // A hold-up of a second (as a tab in the background has): the clocks are joined again and
    // the machine goes on from there instead of racing through the second it missed.
    const joins = await page.evaluate(() => window.intro.joins);
    await page.evaluate(() => {
      const until = performance.now() + 1000;
      while (performance.now() < until) {}
    });
    await page.waitForTimeout(500);
    const after = await page.evaluate(() => ({...window.intro}));
    check(after.joins === joins + 1 && after.state === 'running',
          'a hold-up joins the clocks once more', `${after.joins - joins} more, ${
              after.resets} sound resets`);

    // Alt+Enter and a double-click switch full screen and do not reach the intro.
    await page.keyboard.press('Alt+Enter');
    await page.waitForTimeout(300);
    const full = await page.evaluate(() => document.fullscreenElement !== null);
    await page.mouse.dblclick(480, 300);
    await page.waitForTimeout(300);
    const back = await page.evaluate(() => document.fullscreenElement === null);
    check(full && back, 'Alt+Enter and a double-click toggle full screen');
    check(await state(page) === 'running', 'neither reached the intro');

    const pressed = Date.now();
    await page.keyboard.press('KeyX');
    await page.waitForFunction(() => window.intro.state === 'ended', null, {timeout: 10000});
    const ms = Date.now() - pressed;
    check(ms <= 3000, 'a key ends the intro within 3 s', `${ms} ms`);
    const ended = await page.textContent('#line');
    check(/ended/.test(ended) && /run it again/.test(ended), 'the page says so and offers a rerun',
          ended);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.intro.state === 'running');
    await page.waitForTimeout(3000);
    const again = await looks(page);
    check(again.lit > 0.05, 'a key runs it again');
    check(errors.length === 0, 'no errors in the console', errors.join('; '));
    await page.close();
  }

  // ---- A missing or broken font ---------------------------------------------------------
  for (const site of ['missing', 'broken']) {
    const page = await browser.newPage();
    const errors = watch(page, [/Failed to load resource.*404/]);
    await page.goto(`${base}/${site}/index.html`);
    await page.waitForFunction(() => window.intro && window.intro.state === 'waiting');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.intro.state === 'ended', null, {timeout: 10000});
    const line = await page.textContent('#line');
    check(/VELTROK\.FNT was not found/.test(line), `a ${site} font is named and the intro ends`,
          line);
    check(errors.length === 0, 'no errors in the console', errors.join('; '));
    await page.close();
  }

  // ---- A browser without WebAssembly or AudioWorklet; a bad test address ----------------
  for (const [what, remove, query, want] of [
           ['without WebAssembly', () => delete window.WebAssembly, '', /WebAssembly/],
           ['without AudioWorklet', () => delete window.AudioWorkletNode, '', /AudioWorklet/],
           ['frames=12x', () => {}, '?frames=12x', /whole numbers/],
           ['key=-1', () => {}, '?frames=10&key=-1', /whole numbers/],
       ]) {
    const page = await browser.newPage();
    const errors = watch(page);
    await page.addInitScript(remove);
    await page.goto(`${base}/page/index.html${query}`);
    await page.waitForFunction(() => window.intro && window.intro.state === 'failed');
    const line = await page.textContent('#line');
    check(want.test(line) && await page.isVisible('#line'), `${what}: one clear line`,
          line);
    check(errors.length === 0, 'no errors in the console', errors.join('; '));
    await page.close();
  }
} catch (error) {
  check(false, 'the browser test ran to its end', error.stack || String(error));
} finally {
  await browser.close();
  server.kill();
  fs.rmSync(root, {recursive: true, force: true});
}

console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);

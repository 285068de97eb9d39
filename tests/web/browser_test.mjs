// The intro's web page in a real browser: Debian's Chromium, driven through playwright-core,
// with the page served by Python's static server.
//   node browser_test.mjs BUILD_WEB_DIR INTRO_CAPTURE ASSETS_DIR [SHOTS_DIR]
// Chromium is $CHROMIUM, else `chromium` on the PATH, else /usr/bin/chromium. Prints one line
// per check and the speed of the browser against intro-capture; exits non-zero on a failure.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import {chromium} from 'playwright-core';

import {findChromium, serve} from './serve.mjs';
import {matchSound, readWav} from './sound_match.mjs';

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


// The served tree: the page as built, two copies whose font is missing or broken (a link
// to nothing, which the server cannot read), copies without one of the page's files, and
// one whose intro.wasm is a web page.
const LOAD_CASES = [
  ['no-page', 'page.js'], ['no-display', 'display.js'], ['no-intro', 'intro.js'],
  ['no-wasm', 'intro.wasm'],
];
const PAGE_FILES = ['index.html', 'display.js', 'page.js', 'sound.js', 'intro.js', 'intro.wasm'];
// A copy of the built page (without its font) in `dir`, but for the files in `without`.
function copyPage(dir, without = []) {
  fs.mkdirSync(dir, {recursive: true});
  for (const f of PAGE_FILES) {
    if (!without.includes(f)) fs.copyFileSync(path.join(webDir, f), path.join(dir, f));
  }
}
function makeSite() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'intro-web-'));
  for (const site of ['page', 'missing', 'broken', 'html-wasm']) copyPage(path.join(root, site));
  for (const [site, file] of LOAD_CASES) copyPage(path.join(root, site), [file]);
  fs.copyFileSync(path.join(webDir, 'VELTROK.FNT'), path.join(root, 'page', 'VELTROK.FNT'));
  fs.symlinkSync(path.join(root, 'nowhere'), path.join(root, 'broken', 'VELTROK.FNT'));
  fs.copyFileSync(path.join(webDir, 'index.html'), path.join(root, 'html-wasm', 'intro.wasm'));
  return root;
}

// A server that answers every address it has no file for with the page itself (200,
// text/html), as servers for single-page sites do.
async function serveAnything(dir) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'};
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1);
    let file = path.join(dir, path.normalize(name || 'index.html'));
    if (!fs.existsSync(file) || !fs.statSync(file).isFile()) {
      file = path.join(dir, name.split('/')[0], 'index.html');
    }
    response.writeHead(200, {
      'content-type': types[path.extname(file)] || 'application/octet-stream',
      'cache-control': 'no-store',
    });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {server, base: `http://127.0.0.1:${server.address().port}`};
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
// (where the logo is) and in the whole area, and the number of distinct colours. (The page
// draws its picture again for window.intro.grab(), as WebGL keeps no picture once shown.)
async function looks(page) {
  return page.evaluate(() => {
    const {width, height, data} = window.intro.grab();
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

// A touch on the screen at (x, y) held for `ms`, as a finger gives it.
async function tap(page, x, y, ms = 60) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x, y}]});
  await page.waitForTimeout(ms);
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  await cdp.detach();
}

// What an expression gives in the page, read without the user gesture that Playwright's own
// evaluate() lends the page (which would let the sound start without a real one).
async function peek(page, expression) {
  const cdp = await page.context().newCDPSession(page);
  const {result} = await cdp.send('Runtime.evaluate',
                                  {expression, returnByValue: true, awaitPromise: true});
  await cdp.detach();
  return result.value;
}

// Waits up to `ms` for an expression to hold in the page, reading it as peek() does.
async function until(page, expression, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    if (await peek(page, expression)) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

// Frame `frame` as intro-capture draws it: a PNG, in base64.
function capturePng(frame) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'intro-png-'));
  const png = spawnSync(capture, ['--dir', assets, '--frames', String(frame + 1), '--png', out,
                                  '--only', String(frame), '--quiet'], {encoding: 'utf8'});
  const file = path.join(out, `frame-${String(frame).padStart(6, '0')}.png`);
  check(png.status === 0 && fs.existsSync(file), `intro-capture --png of frame ${frame} ran`,
        png.stderr);
  const bytes = fs.existsSync(file) ? fs.readFileSync(file).toString('base64') : '';
  fs.rmSync(out, {recursive: true, force: true});
  return bytes;
}

// The page's screen held in window.held (a window.intro.grab()) and, if given, a screenshot
// (a PNG in base64), each against intro-capture's frame (a PNG in base64) enlarged the same way
// as the page: whole numbers with nearest neighbour to at least the 4:3 area, then linearly
// into it. Also says how the page drew and whether the picture fills the 4:3 letterbox.
async function likeCapture(page, pngB64, shotB64 = '') {
  return page.evaluate(async ([b64, shotB64]) => {
    const decode = async (text) => {
      const blob = new Blob([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))]);
      const bitmap = await createImageBitmap(blob);
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const cx = c.getContext('2d');
      cx.drawImage(bitmap, 0, 0);
      return {width: bitmap.width, height: bitmap.height,
              data: cx.getImageData(0, 0, bitmap.width, bitmap.height).data};
    };
    const frame = await decode(b64);
    const src = frame.data, sw = frame.width, sh = frame.height;
    // The 4:3 letterbox of the screen; the page may have it up to 2 device pixels smaller
    // (a whole number of CSS pixels) and then takes it as the area.
    const grabbed = window.held;
    const {x: x0, y: y0, w: aw, h: ah} = grabbed.area;
    const {width: W, height: H} = grabbed;
    let lw = W, lh = Math.floor(W * 3 / 4);
    if (lh > H) {
      lh = H;
      lw = Math.floor(H * 4 / 3);
    }
    const box = {w: lw, h: lh, x: Math.floor((W - lw) / 2), y: Math.floor((H - lh) / 2)};
    const placed = aw <= box.w && aw >= box.w - 2 && ah <= box.h && ah >= box.h - 2 &&
                   Math.abs(x0 - box.x) <= 2 && Math.abs(y0 - box.y) <= 2;
    const taps = (out, n) => {
      const k = Math.max(1, Math.ceil(out / n));
      const step = n * k / out;
      return Array.from({length: out}, (_, i) => {
        const u = Math.max(0, (i + 0.5) * step - 0.5);
        const p = Math.floor(u);
        const a = Math.min(Math.floor(p / k), n - 1);
        const b = Math.min(Math.floor((p + 1) / k), n - 1);
        return [a, b, u - p];
      });
    };
    const cols = taps(aw, sw), rows = taps(ah, sh);
    const compare = ({width, height, data}) => {
      if (width !== W || height !== H) return {mean: 255, worst: 255, big: 1, outside: -1};
      let sum = 0, worst = 0, n = 0, outside = 0, big = 0;
      for (let y = 0; y < H; y++) {
        for (let x = 0; x < W; x++) {
          const i = (y * W + x) * 4;
          if (x < x0 || x >= x0 + aw || y < y0 || y >= y0 + ah) {
            if (data[i] + data[i + 1] + data[i + 2] > 0) outside++;
            continue;
          }
          const [ca, cb, cf] = cols[x - x0], [ra, rb, rf] = rows[y - y0];
          for (let ch = 0; ch < 3; ch++) {
            const at = (r, q) => src[(r * sw + q) * 4 + ch];
            const top = at(ra, ca) * (1 - cf) + at(ra, cb) * cf;
            const bottom = at(rb, ca) * (1 - cf) + at(rb, cb) * cf;
            const e = Math.abs(data[i + ch] - (top * (1 - rf) + bottom * rf));
            sum += e;
            worst = Math.max(worst, e);
            if (e > 24) big++;
            n++;
          }
        }
      }
      return {mean: sum / n, worst, big: big / n, outside, size: `${W}x${H}`};
    };
    return {drawn: compare(grabbed), shown: shotB64 ? compare(await decode(shotB64)) : null,
            drawing: window.intro.drawing, placed,
            area: `${aw}x${ah} at ${x0},${y0}, letterbox ${box.w}x${box.h} at ${box.x},${box.y}`};
  }, [pngB64, shotB64]);
}

// One of likeCapture()'s comparisons: `what` is intro-capture's frame, within the rounding.
function checkLikeCapture(r, what) {
  check(r.mean < 1.5 && r.big < 0.002 && r.outside === 0,
        `${what} is intro-capture's, letterboxed and scaled the same way`,
        `${r.size}: mean error ${r.mean.toFixed(2)}, worst ${r.worst.toFixed(0)}, ${
            (100 * r.big).toFixed(3)} % off by more than 24, ${r.outside} lit outside`);
}

const WAITING = 'window.intro && window.intro.state === "waiting"';
const LINE = 'document.getElementById("line").textContent';

// The page's sound as it runs: its context running, the worklet reporting a lead.
function playing(page) {
  return page.waitForFunction(
      () => window.intro.state === 'running' && window.intro.sound && window.intro.lead_ms > 0,
      null, {timeout: 10000});
}

// The cases that need the browser's own rule for sound (it starts only after a gesture the
// browser counts), which headless Chromium does not keep: Chromium in a window of its own.
async function windowed(base, insecureBase, executablePath, capture, assets) {
  const browser = await chromium.launch({
    executablePath, headless: false,
    args: ['--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic', '--host-resolver-rules=MAP intro.test 127.0.0.1'],
  });
  try {
    // A phone: a tap of 60 ms starts the intro with sound, and a tap ends it.
    {
      const context = await browser.newContext(
          {viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true});
      const page = await context.newPage();
      const errors = watch(page);
      await page.goto(`${base}/page/index.html`);
      await until(page, WAITING);
      const line = await peek(page, LINE);
      check(line === 'Tap to start', 'a touch screen: "Tap to start"', line);
      check(await peek(page, '!document.getElementById("full").hidden'),
            'a touch screen has a full screen control');
      await tap(page, 195, 600);
      const started = await playing(page).then(() => true, () => false);
      check(started, 'a tap of 60 ms starts the intro with sound',
            JSON.stringify(await page.evaluate(() => ({...window.intro}))));
      await page.waitForTimeout(500);  // (the control fades out)
      const hidden = await page.evaluate(
          () => getComputedStyle(document.getElementById('full')).opacity === '0');
      check(hidden, 'the full screen control is hidden while the intro plays');
      await page.waitForTimeout(2000);
      await tap(page, 195, 600);
      const ended = await page.waitForFunction(() => window.intro.state === 'ended', null,
                                               {timeout: 5000}).then(() => true, () => false);
      check(ended, 'a tap ends the intro', await page.textContent('#line'));
      check(/Tap to run it again/.test(await page.textContent('#line')), 'and offers a rerun');
      check(errors.length === 0, 'no errors in the console', errors.join('; '));
      await context.close();
    }

    // A desktop: Escape or Shift first is no start and leaves nothing stuck; a click after it
    // starts with sound. Then the sound is the chip's; the browser's keys stay its own; the
    // pointer hides; frames that nearly stop pause the sound.
    {
      const context = await browser.newContext({viewport: {width: 960, height: 600}});
      const page = await context.newPage();
      const errors = watch(page);
      await page.addInitScript(() => {
        // What the page posts to its worklet, copied before it is handed over.
        window.posted = [];
        const post = MessagePort.prototype.postMessage;
        MessagePort.prototype.postMessage = function(data, ...rest) {
          if (data instanceof Int16Array) window.posted.push(Array.from(data));
          return post.call(this, data, ...rest);
        };
      });
      await page.goto(`${base}/page/index.html`);
      await until(page, WAITING);
      await page.keyboard.press('Escape');
      await page.keyboard.press('Shift');
      await page.waitForTimeout(300);
      check(await peek(page, WAITING), 'Escape or Shift first does not start');
      await page.mouse.click(480, 300);
      const started = await playing(page).then(() => true, () => false);
      check(started, 'then a click starts the intro with sound',
            JSON.stringify(await page.evaluate(() => ({...window.intro}))));

      await page.waitForTimeout(6000);
      const {blocks, rate} =
          await page.evaluate(() => ({blocks: window.posted, rate: window.intro.rate}));
      const played = blocks.flat();
      const wavDir = fs.mkdtempSync(path.join(os.tmpdir(), 'intro-wav-'));
      const wav = path.join(wavDir, 'intro.wav');
      const run = spawnSync(capture, ['--dir', assets, '--frames', '700', '--wav', wav, '--quiet'],
                            {encoding: 'utf8'});
      check(run.status === 0, 'intro-capture --wav ran', run.stderr);
      const m = matchSound(played, rate, readWav(fs.readFileSync(wav)));
      fs.rmSync(wavDir, {recursive: true, force: true});
      check(m.level > 300 && m.aligned > 0.9 && m.median > 45,
            `the sound posted over ${(played.length / rate).toFixed(1)} s is the chip's`,
            `level ${m.level.toFixed(0)}, ${(100 * m.aligned).toFixed(0)} % aligned, ${
                m.median.toFixed(1)} dB above the error in the median window, ${
                m.snr.toFixed(1)} dB over all`);

      await page.keyboard.press('F11');
      await page.waitForTimeout(3500);  // (a key ends the intro within 2 s)
      check(await state(page) === 'running', 'F11 does not reach the intro');

      const cursor = () =>
          page.evaluate(() => getComputedStyle(document.getElementById('screen')).cursor);
      const still = await cursor();
      await page.mouse.move(300, 200);
      await page.mouse.move(310, 210);
      const moved = await cursor();
      check(still === 'none' && moved !== 'none',
            'the pointer is hidden over the playing intro and shown when it moves',
            `${still}, then ${moved}`);

      // Animation frames that nearly stop (once in 400 ms) while the page counts as visible:
      // the sound is paused, not starved, and goes on once they come again.
      const before = await page.evaluate(() => ({...window.intro}));
      await page.evaluate(() => {
        const frame = window.requestAnimationFrame;
        window.slowFrames = frame;
        window.requestAnimationFrame = (f) => setTimeout(() => frame(f), 400);
      });
      await page.waitForTimeout(3000);
      const slow = await page.evaluate(() => ({...window.intro}));
      await page.evaluate(() => { window.requestAnimationFrame = window.slowFrames; });
      await page.waitForTimeout(1500);
      const back = await page.evaluate(() => ({...window.intro}));
      await page.waitForTimeout(2000);
      const later = await page.evaluate(() => ({...window.intro}));
      check(slow.underruns - before.underruns <= 40 && slow.stalls > before.stalls,
            'frames that nearly stop pause the sound instead of running it dry',
            `${slow.underruns - before.underruns} underruns in 3 s, ${
                slow.stalls - before.stalls} pauses`);
      check(later.state === 'running' && later.lead_ms > 0 &&
                later.underruns - back.underruns === 0,
            'the sound goes on when they come again',
            `${later.underruns - back.underruns} underruns in the 2 s after, lead ${
                later.lead_ms.toFixed(1)} ms`);
      check(errors.length === 0, 'no errors in the console', errors.join('; '));
      await context.close();
    }

    // A start that the browser did not count (a click made by a script): the sound stays
    // suspended; the page says so within its limit, offers a silent run, and the next real
    // gesture starts it with sound.
    {
      const context = await browser.newContext({viewport: {width: 960, height: 600}});
      const page = await context.newPage();
      const errors = watch(page);
      await page.goto(`${base}/page/index.html`);
      await until(page, WAITING);
      await peek(page, 'document.body.dispatchEvent(new MouseEvent("click", {bubbles: true}))');
      const said = await until(page, `/did not start/.test(${LINE})`, 5000);
      check(said && await peek(page, '!document.getElementById("silent").hidden'),
            'a start without sound says so in time and offers a silent run',
            `${await peek(page, LINE)} ${await peek(page, 'JSON.stringify(window.intro)')}`);
      await page.keyboard.press('KeyA');
      const started = await playing(page).then(() => true, () => false);
      check(started, 'the next gesture starts it with sound',
            JSON.stringify(await page.evaluate(() => ({...window.intro}))));
      check(errors.length === 0, 'no errors in the console', errors.join('; '));
      await context.close();
    }

    // Plain http from another host: the browser gives no AudioWorklet. One line says why, and
    // a click runs the intro without sound.
    {
      const page = await browser.newPage({viewport: {width: 960, height: 600}});
      const errors = watch(page);
      await page.goto(`${insecureBase}/page/index.html`);
      await page.waitForFunction(() => window.intro && window.intro.state === 'waiting')
          .catch(() => {});
      const line = await page.textContent('#line');
      check(/sound needs https or localhost/i.test(line) && /without sound/.test(line) &&
                await page.isVisible('#silent'),
            'an insecure page: sound needs https or localhost, a silent run offered', line);
      await page.click('#silent');
      await page.waitForFunction(() => window.intro.state === 'running').catch(() => {});
      await page.waitForTimeout(3000);
      const look = await looks(page);
      check(look.lit > 0.02 && !(await page.evaluate(() => window.intro.sound)),
            'which plays without sound', `lit ${(100 * look.lit).toFixed(0)} %`);
      check(errors.length === 0, 'no errors in the console', errors.join('; '));
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

const root = makeSite();
const {server, base} = await serve(root);
const executablePath = findChromium();
// Playwright gives the browser a fresh profile of its own.
// (Headless, it needs no display: without one it runs the module faster, here twice as fast.)
const {DISPLAY, ...headlessEnv} = process.env;
const browser = await chromium.launch({
  executablePath,
  env: headlessEnv,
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
          `${sound.underruns} underruns, ${sound.resets} resets, ratio ${sound.ratio.toFixed(5)}, ${
              sound.stalls} pauses for missing frames`);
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

    // Ctrl or Meta with a key is the browser's (tabs, windows, find...), never the intro's.
    for (const key of ['Control+KeyX', 'Meta+KeyX']) {
      await page.keyboard.press(key);
      await page.waitForTimeout(3500);  // (a key ends the intro within 3 s)
      check(await state(page) === 'running', `${key} does not reach the intro`);
    }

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

    // An F key that the browser does not keep (F2) is the intro's: it ends the intro, and the
    // page keeps its default from the browser.
    await page.evaluate(() => {
      window.addEventListener('keydown', (event) => {
        if (event.code === 'F2') window.f2Prevented = event.defaultPrevented;
      });
    });
    await page.keyboard.press('F2');
    const f2Ended = await page.waitForFunction(() => window.intro.state === 'ended', null,
                                               {timeout: 5000}).then(() => true, () => false);
    const f2Prevented = await page.evaluate(() => window.f2Prevented);
    check(f2Ended && f2Prevented === true, 'F2 reaches the intro with its default prevented',
          `${f2Ended ? 'ended' : 'still running'}, defaultPrevented ${f2Prevented}`);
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
    check(/VELTROK\.FNT not found beside the page/.test(line), `a ${site} font is named and the intro ends`,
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

  // ---- The page's files: a missing or wrong one is named; "Loading..." until they are in ----
  for (const [site, file] of [...LOAD_CASES, ['html-wasm', 'intro.wasm']]) {
    const page = await browser.newPage();
    const errors = watch(page, [/Failed to load resource.*404/]);
    await page.goto(`${base}/${site}/index.html`);
    await page.waitForFunction(() => window.intro && window.intro.state === 'failed', null,
                               {timeout: 10000}).catch(() => {});
    const line = await page.textContent('#line');
    const want = site === 'html-wasm'
                     ? /^intro\.wasm could not be loaded \(the server sent something that is not/
                     : new RegExp(`^${file.replace('.', '\\.')} could not be loaded ` +
                                  '\\(the server answered 404\\)');
    check(want.test(line) && await page.isVisible('#line'), `${site}: one line names the file`,
          line);
    check(errors.length === 0, 'no errors in the console', errors.join('; '));
    await page.close();
  }
  {
    // A slow network: the line says "Loading..." while the module's script is on its way.
    const page = await browser.newPage();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/intro.js', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(`${base}/page/index.html`, {waitUntil: 'commit'});
    await page.waitForSelector('#line');
    await page.waitForTimeout(500);
    const line = await page.textContent('#line');
    release();
    check(line === 'Loading...' && await page.isVisible('#line'),
          'a slow network: "Loading..." from the start', line);
    await page.waitForFunction(() => window.intro && window.intro.state === 'waiting')
        .catch(() => {});
    await page.close();
  }
  {
    // A server that answers everything with its page: the font is not the font, and an
    // intro.wasm that is that page is named.
    const spa = fs.mkdtempSync(path.join(os.tmpdir(), 'intro-spa-'));
    copyPage(path.join(spa, 'font'));
    copyPage(path.join(spa, 'wasm'), ['intro.wasm']);
    const any = await serveAnything(spa);
    try {
      let page = await browser.newPage();
      let errors = watch(page);
      await page.goto(`${any.base}/font/index.html`);
      await page.waitForFunction(() => window.intro && window.intro.state === 'waiting')
          .catch(() => {});
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.intro.state === 'ended', null, {timeout: 10000})
          .catch(() => {});
      let line = await page.textContent('#line');
      check(/VELTROK\.FNT not found beside the page \(the server answered with a web page\)/
                .test(line), 'a font that is a web page counts as missing', line);
      check(errors.length === 0, 'no errors in the console', errors.join('; '));
      await page.close();
      page = await browser.newPage();
      errors = watch(page);
      await page.goto(`${any.base}/wasm/index.html`);
      await page.waitForFunction(() => window.intro && window.intro.state === 'failed', null,
                                 {timeout: 10000}).catch(() => {});
      line = await page.textContent('#line');
      check(/^intro\.wasm could not be loaded \(the server answered with a web page/.test(line),
            'an intro.wasm that is a web page is named', line);
      check(errors.length === 0, 'no errors in the console', errors.join('; '));
      await page.close();
    } finally {
      any.server.close();
      fs.rmSync(spa, {recursive: true, force: true});
    }
  }

  // ---- Opened from disk -----------------------------------------------------------------
  {
    const page = await browser.newPage();
    await page.goto(`file://${path.join(root, 'page', 'index.html')}`);
    await page.waitForFunction(() => window.intro && window.intro.state === 'failed', null,
                               {timeout: 10000}).catch(() => {});
    const line = await page.textContent('#line');
    check(/open it through a web server: python3 -m http\.server -d build-web/.test(line) &&
              await page.isVisible('#line'), 'from file://: how to serve it', line);
    await page.close();
  }

  // ---- The test interface keeps bounded memory -------------------------------------------
  {
    const page = await browser.newPage();
    await page.goto(`${base}/page/index.html?frames=999999999999999&key=999999999999999`);
    await page.waitForFunction(() => document.title === 'done', null, {timeout: 10000})
        .catch(() => {});
    const line = await page.textContent('#line');
    check(await state(page) === 'failed' && /at most \d+ frames/.test(line),
          'the test interface refuses more frames than it keeps lines for', line);
    await page.close();
  }

  // ---- The drawn picture against intro-capture's of the same frame ----------------------
  {
    const frame = 1500;
    const bytes = capturePng(frame);
    // Sizes in CSS pixels, device pixels per CSS pixel, and the drawing asked for.
    for (const [width, height, scale, drawing] of [
             [960, 600, 1, 'webgl'], [700, 900, 1, 'webgl'], [480, 300, 2, 'webgl'],
             [960, 600, 1, '2d'], [1001, 613, 1, '2d'], [390, 844, 3, '2d']]) {
      const page = await browser.newPage({viewport: {width, height}, deviceScaleFactor: scale});
      await page.goto(`${base}/page/index.html?frames=${frame + 1}&drawing=${drawing}`);
      await page.waitForFunction(() => document.title === 'done', null, {timeout: 60000});
      // What is on the screen (without the hash lines over it), and what the page says it drew.
      await page.addStyleTag({content: '#hashes { display: none; }'});
      const shot = (await page.screenshot()).toString('base64');
      await page.evaluate(() => { window.held = window.intro.grab(); });
      const result = await likeCapture(page, bytes, shot);
      check(result.drawing === drawing, `drawn with ${drawing} when asked`, result.drawing);
      check(result.placed, 'the picture fills the 4:3 letterbox', result.area);
      for (const what of ['drawn', 'shown']) {
        checkLikeCapture(result[what],
                         `at ${width}x${height} x${scale} (${drawing}) frame ${frame} ${what}`);
      }
      await page.close();
    }
  }

  // ---- The 2D drawing after a resize while the intro plays ------------------------------
  {
    const page = await browser.newPage({viewport: {width: 960, height: 600}});
    const errors = watch(page);
    await page.goto(`${base}/page/index.html?drawing=2d`);
    await page.waitForFunction(() => window.intro && window.intro.state === 'waiting');
    await page.mouse.click(480, 300);
    await page.waitForFunction(() => window.intro.state === 'running');
    await page.waitForTimeout(2000);
    await page.setViewportSize({width: 700, height: 900});
    await page.waitForTimeout(1000);
    // The screen and the number of the picture on it, read together while the intro goes on.
    const frame = await page.evaluate(() => {
      window.held = window.intro.grab();
      return window.intro.frame;
    });
    check(frame > 0 && frame < 4000, 'the page names the picture on its screen', `${frame}`);
    const result = await likeCapture(page, capturePng(Math.max(frame, 0)));
    check(result.drawing === '2d' && result.placed,
          'after a resize from 960x600 to 700x900 the 2D canvas fills the new letterbox',
          `${result.drawing}, ${result.area}`);
    checkLikeCapture(result.drawn, `and frame ${frame} on it (2d)`);
    check(errors.length === 0, 'no errors in the console', errors.join('; '));
    await page.close();
  }

  // ---- In a real window, where the browser lets sound start only after a gesture ---------
  if (!process.env.DISPLAY) {
    check(false, 'a display for the windowed browser (run under xvfb-run)');
  } else {
    await windowed(base, base.replace('127.0.0.1', 'intro.test'), executablePath, capture,
                   assets);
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

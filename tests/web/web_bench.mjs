// What the web page costs while it plays, in Debian's Chromium with a real window (run it under
// xvfb-run; scripts/web-bench.sh does): the CPU time of the page's renderer process and of the
// GPU process over 20 s of play at 1920 x 1080, and the sound's underruns over 60 s of play on
// an emulated slow phone (390 x 844 CSS pixels at 3 device pixels each, touch, the CPU slowed
// 6 times). Not a test: it prints figures and asserts nothing.
//   node web_bench.mjs WEB_DIR [WEB_DIR...]     one set of figures per built page, in turn
// Chromium is $CHROMIUM, else /usr/bin/chromium. BENCH_SWIFTSHADER=1 gives it WebGL without a
// GPU (SwiftShader, on the CPU in the GPU process), as a machine without one has; the page then
// still draws with its 2D canvas unless BENCH_QUERY=?drawing=webgl (added to the page's
// address) asks for WebGL.
import {chromium} from 'playwright-core';

import {serve} from './serve.mjs';

const dirs = process.argv.slice(2);
if (dirs.length === 0) {
  console.error('usage: node web_bench.mjs WEB_DIR [WEB_DIR...]');
  process.exit(2);
}
const PLAY_MS = Number(process.env.BENCH_PLAY_MS || 20000);
const PHONE_MS = Number(process.env.BENCH_PHONE_MS || 60000);

// CPU seconds so far of the renderer and the GPU process.
async function cpu(cdp) {
  const {processInfo} = await cdp.send('SystemInfo.getProcessInfo');
  const sum = (type) =>
      processInfo.filter((p) => p.type === type).reduce((s, p) => s + p.cpuTime, 0);
  return {renderer: sum('renderer'), gpu: sum('GPU')};
}

// Each process's share of a core between two readings.
function share(before, after, seconds) {
  const pct = (a, b) => (100 * (b - a) / seconds).toFixed(1);
  return {renderer: pct(before.renderer, after.renderer), gpu: pct(before.gpu, after.gpu)};
}

async function startIntro(page) {
  await page.waitForFunction(() => window.intro && window.intro.state === 'waiting', null,
                             {timeout: 60000});
  const box = page.viewportSize();
  await page.mouse.click(box.width / 2, box.height / 2);
  await page.waitForFunction(() => window.intro.state === 'running', null, {timeout: 20000});
}

// The renderer's and the GPU process's share of a core over `ms` of play, the seconds that
// took, and the page's status at the end.
async function measure(cdp, page, ms) {
  const before = await cpu(cdp);
  const t0 = performance.now();
  await page.waitForTimeout(ms);
  const after = await cpu(cdp);
  const seconds = (performance.now() - t0) / 1000;
  const s = await page.evaluate(() => ({...window.intro}));
  return {seconds, use: share(before, after, seconds), s};
}

async function bench(dir) {
  const {server, base} = await serve(dir);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: false,
    args: ['--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic', '--window-size=1920,1080', '--window-position=0,0',
           ...(process.env.BENCH_SWIFTSHADER === '1' ? ['--enable-unsafe-swiftshader'] : [])],
  });
  const cdp = await browser.newBrowserCDPSession();
  try {
    {
      const context = await browser.newContext({viewport: {width: 1920, height: 1080}});
      const page = await context.newPage();
      await page.goto(`${base}/index.html${process.env.BENCH_QUERY || ''}`);
      await startIntro(page);
      await page.waitForTimeout(3000);
      const {seconds, use, s} = await measure(cdp, page, PLAY_MS);
      console.log(`${dir}: 1920x1080 (${s.drawing || '2d'}), ${seconds.toFixed(1)} s of play: ` +
                  `renderer ${use.renderer} % of a core, GPU process ${use.gpu} %, ` +
                  `${s.underruns} underruns`);
      await context.close();
    }
    {
      const context = await browser.newContext({
        viewport: {width: 390, height: 844}, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
      });
      const page = await context.newPage();
      const session = await context.newCDPSession(page);
      await page.goto(`${base}/index.html${process.env.BENCH_QUERY || ''}`);
      await session.send('Emulation.setCPUThrottlingRate', {rate: 6});
      await startIntro(page);
      const u0 = await page.evaluate(() => window.intro.underruns);
      const {seconds, use, s} = await measure(cdp, page, PHONE_MS);
      console.log(`${dir}: slow phone (${s.drawing || '2d'}), ${seconds.toFixed(1)} s of play: ` +
                  `${s.underruns - u0} underruns, ${s.resets} resets, ${s.stalls || 0} pauses, ` +
                  `renderer ${use.renderer} % of a core, GPU process ${use.gpu} %`);
      await context.close();
    }
  } finally {
    await browser.close();
    server.kill();
  }
}

for (const dir of dirs) await bench(dir);

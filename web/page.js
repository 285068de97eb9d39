// The intro's web page: loads the module (intro.js, intro.wasm) and the font, waits for the
// gesture that browsers want before sound, then runs the intro with the display, the keyboard
// and the sound of the page. The emulated PC itself runs in the module (web/main.cpp); this
// file only draws its pictures, plays its sound and passes keys in.
//
// index.html?frames=N&key=K is the test interface: it starts at once, without sound or pacing,
// runs N frames as fast as they go with the keystroke at frame K (default as intro-capture),
// writes their hash lines into <pre id="hashes">, then "wall_ms=W", and sets the title to
// "done".
'use strict';

(() => {
  const FONT = 'VELTROK.FNT';
  const DIR = '/intro';  // the emulated current directory in the module
  const WARM_UP_FRAMES = 300;  // the run before the first (below)

  // The test interface's numbers: whole and not negative, else NaN (a line says so).
  const params = new URLSearchParams(location.search);
  function count(name) {
    if (!params.has(name)) return -1;
    const text = params.get(name);
    return /^\d{1,15}$/.test(text) ? Number(text) : NaN;
  }
  const testFrames = count('frames');
  const testKey = count('key');

  const line = document.getElementById('line');
  const canvas = document.getElementById('screen');
  const hashes = document.getElementById('hashes');

  // What the test and the curious can read: the page's state ('loading', 'waiting', 'running',
  // 'ended', 'failed'), the sound's underruns, its lead (what the worklet holds, on average over
  // the last half second), the pacer's rate correction and resets, the times the machine's
  // clock was joined to the display's (once at the start, then after each hold-up) and the
  // intro's exit code.
  const status = {
    state: 'loading', underruns: 0, lead_ms: 0, ratio: 1, resets: 0, joins: 0, code: null,
  };
  window.intro = status;

  function say(text) {
    line.textContent = text;
    line.hidden = text === '';
  }
  function enter(state, text) {
    status.state = state;
    document.body.dataset.state = state;
    say(text);
  }

  // ---- Display --------------------------------------------------------------------------
  // The picture goes onto a canvas of its own size, is enlarged by whole numbers with nearest
  // neighbour onto a second canvas at least as large as the 4:3 area, and that is drawn into
  // the area with smoothing, so every row keeps an even height (as in the window program).
  const screen = canvas.getContext('2d', {alpha: false});
  const source = document.createElement('canvas');
  const sourceContext = source.getContext('2d');
  const scaled = document.createElement('canvas');
  const scaledContext = scaled.getContext('2d');
  let module = null;    // the running module instance
  let image = null;     // the newest picture as ImageData, null in text mode

  function show(rgba, width, height) {
    if (rgba === 0) {
      image = null;
    } else {
      if (!image || image.width !== width || image.height !== height) {
        image = new ImageData(width, height);
        source.width = width;
        source.height = height;
      }
      image.data.set(module.HEAPU8.subarray(rgba, rgba + width * height * 4));
      sourceContext.putImageData(image, 0, 0);
    }
    draw();
  }

  function draw() {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    screen.fillStyle = '#000';
    screen.fillRect(0, 0, w, h);
    if (!image || !module) return;
    const at = module._web_layout(w, h, image.width, image.height) >> 2;
    const [x, y, aw, ah, kx, ky] = module.HEAP32.subarray(at, at + 6);
    if (aw <= 0 || ah <= 0) return;
    if (scaled.width !== kx * image.width || scaled.height !== ky * image.height) {
      scaled.width = kx * image.width;
      scaled.height = ky * image.height;
    }
    scaledContext.imageSmoothingEnabled = false;
    scaledContext.drawImage(source, 0, 0, scaled.width, scaled.height);
    screen.imageSmoothingEnabled = true;
    screen.imageSmoothingQuality = 'low';  // linear
    screen.drawImage(scaled, x, y, aw, ah);
  }

  window.addEventListener('resize', draw);

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen().catch(() => {});
    }
  }

  // ---- Sound ----------------------------------------------------------------------------
  // One AudioContext for the page's life; its worklet (sound.js) plays what the module posts.
  // The lead, the samples posted and not yet played, is measured from the worklet's reports.
  const sound = {
    context: null,
    node: null,
    posted: 0,
    report: {played: 0, depth: 0, underruns: 0, frame: 0},
    first: null,  // the context's frame at this run's first post

    // Made inside the gesture, so that the browser lets it play.
    async open() {
      this.context = new AudioContext({latencyHint: 'interactive'});
      await this.context.audioWorklet.addModule('sound.js');
      this.node = new AudioWorkletNode(this.context, 'intro-sound',
                                       {numberOfInputs: 0, outputChannelCount: [1]});
      // Running once its first report is in, so that the lead is measured from the start.
      const running = new Promise((resolve) => {
        this.node.port.onmessage = (event) => {
          this.report = event.data;
          status.underruns = this.report.underruns;
          status.lead_ms = this.report.depth / this.context.sampleRate * 1000;
          resolve();
        };
      });
      this.node.connect(this.context.destination);
      await this.context.resume();
      await running;
    },

    // The pacer's samples of one retrace, its rate correction and its resets so far.
    post(samples, count, ratio, resets) {
      status.ratio = ratio;
      status.resets = resets;
      if (!this.node || count === 0) return;
      if (this.first === null) this.first = this.frame();
      const block = module.HEAP16.slice(samples >> 1, (samples >> 1) + count);
      this.posted += count;
      this.node.port.postMessage(block, [block.buffer]);
    },

    frame() {
      return Math.round(this.context.currentTime * this.context.sampleRate);
    },

    // Samples posted and not yet played: the last report, less what can have played since (not
    // before this run's first samples were posted).
    queued() {
      if (!this.node || this.first === null) return 0;
      const since = Math.max(0, this.frame() - Math.max(this.report.frame, this.first));
      return Math.max(0, this.posted - this.report.played - since);
    },

    begin() {
      this.first = null;
    },

    end() {
      if (this.node) this.node.port.postMessage('end');
    },
  };

  // A tab in the background gets no animation frames: its sound is held, not starved.
  document.addEventListener('visibilitychange', () => {
    if (!sound.context) return;
    if (document.hidden) {
      sound.context.suspend().catch(() => {});
    } else {
      sound.context.resume().catch(() => {});
    }
  });

  // ---- The module -----------------------------------------------------------------------
  let compiled = null;  // the compiled intro.wasm, shared by every run
  let font = null;      // the font's bytes, or null with the reason in fontError
  let fontError = '';

  async function loadFiles() {
    // (Servers that give .wasm another type refuse streaming: the bytes are compiled instead.)
    const fetched = () =>
        fetch('intro.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));
    compiled = WebAssembly.compileStreaming
                   ? WebAssembly.compileStreaming(fetch('intro.wasm')).catch(fetched)
                   : fetched();
    try {
      const response = await fetch(FONT);
      if (response.ok) {
        font = new Uint8Array(await response.arrayBuffer());
      } else {
        fontError = `the server answered ${response.status}`;
      }
    } catch (error) {
      fontError = 'it could not be fetched';
    }
    await compiled;
  }

  // A fresh instance for every run: the intro starts from its own initial state each time.
  async function instantiate() {
    const wasm = await compiled;
    const instance = await createIntro({
      page: {
        show,
        sound: (samples, count, ratio, resets) => sound.post(samples, count, ratio, resets),
        queued: () => sound.queued(),
        nextFrame: () => new Promise(
            (resolve) => requestAnimationFrame(() => resolve(performance.now()))),
        pause: () => new Promise((resolve) => setTimeout(resolve, 0)),
        joined: (joins) => { status.joins = joins; },
      },
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(wasm, imports).then((i) => receive(i, wasm));
        return {};
      },
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
    });
    instance.FS.mkdir(DIR);
    if (font) instance.FS.writeFile(`${DIR}/${FONT}`, font);
    return instance;
  }

  function run(frames, key, rate) {
    return module.ccall('web_run', 'number', ['number', 'number', 'number'], [frames, key, rate],
                        {async: true});
  }

  // ---- Keys -----------------------------------------------------------------------------
  function modifierState(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
           (event.getModifierState('CapsLock') ? 8 : 0) |
           (event.getModifierState('NumLock') ? 16 : 0);
  }

  function onKey(event) {
    if (status.state !== 'running' || !module) return;
    // Straight into the module, not through ccall: the machine is waiting for a frame.
    const code = module._web_key_code();
    const name = event.code.length < 31 && /^[\x20-\x7e]*$/.test(event.code) ? event.code : '';
    for (let i = 0; i < name.length; i++) module.HEAPU8[code + i] = name.charCodeAt(i);
    module.HEAPU8[code + name.length] = 0;
    const what = module._web_key(modifierState(event));
    if (what === 2) {
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
    } else if (what === 1 && !event.ctrlKey && !event.metaKey && !/^F\d+$/.test(event.code)) {
      event.preventDefault();  // space, Tab and the arrows are the intro's, not the page's
    }
  }

  // ---- Runs -----------------------------------------------------------------------------
  async function playPaced() {
    module = null;  // no keys for the last run's instance
    module = await instantiate();
    enter('running', '');
    sound.begin();
    status.code = await run(-1, -1, sound.context ? sound.context.sampleRate : 0);
    sound.end();
    const missing = module.UTF8ToString(module._web_failed_open());
    let text = 'The intro has ended. Click or press a key to run it again.';
    if (missing) {
      const why = fontError ? ` (${fontError})` : '';
      text = `${missing} was not found beside the page${why}, so the intro ended at once. ` +
             'Click or press a key to run it again.';
    }
    enter('ended', text);
  }

  async function start(event) {
    if (status.state !== 'waiting' && status.state !== 'ended') return;
    if (event.type === 'keydown' && (event.altKey && event.code.endsWith('Enter'))) return;
    event.preventDefault();
    const first = status.state === 'waiting';
    status.state = 'starting';
    try {
      if (first) await sound.open();
      await playPaced();
    } catch (error) {
      enter('failed', `The intro could not run: ${error.message || error}`);
    }
  }

  async function playTest() {
    module = await instantiate();
    enter('running', '');
    const begin = performance.now();
    status.code = await run(testFrames, testKey, 0);
    const wall = performance.now() - begin;
    hashes.textContent =
        module.UTF8ToString(module._web_hashes()) + `wall_ms=${Math.round(wall)}\n`;
    const missing = module.UTF8ToString(module._web_failed_open());
    enter('ended', missing ? `${missing} was not found beside the page` : '');
    document.title = 'done';
  }

  async function main() {
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
      enter('failed', 'This page needs a browser with WebAssembly.');
      return;
    }
    if (Number.isNaN(testFrames) || Number.isNaN(testKey)) {
      enter('failed', 'The test interface wants index.html?frames=N&key=K with whole numbers.');
      document.title = 'done';
      return;
    }
    const test = testFrames >= 0;
    if (!test && (typeof AudioWorkletNode !== 'function' || typeof AudioContext !== 'function')) {
      enter('failed', 'This page needs a browser with AudioWorklet (Web Audio), which is only ' +
                          'there over https or from localhost.');
      return;
    }
    say('Loading...');
    await loadFiles();
    if (test) {
      await playTest();
      return;
    }
    // A short run unpaced before the first, so that the browser has compiled the module's code
    // for speed by then: the first frames of a cold module are slow enough to starve the sound.
    module = await instantiate();
    await run(WARM_UP_FRAMES, -1, 0);
    module = null;
    canvas.addEventListener('dblclick', (event) => {
      if (status.state === 'running') toggleFullscreen();
      event.preventDefault();
    });
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', start);
    document.addEventListener('keydown', start);
    draw();
    enter('waiting', 'Click or press a key to start');
  }

  main().catch((error) => enter('failed', `The intro could not start: ${error.message || error}`));
})();

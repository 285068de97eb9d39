// The intro's web page: loads the module (intro.js, intro.wasm) and the font, waits for the
// gesture that browsers want before sound, then runs the intro with the display, the keyboard
// and the sound of the page. The emulated PC itself runs in the module (web/main.cpp); this
// file only plays its sound, passes keys in and hands its pictures to display.js.
//
// index.html?frames=N&key=K is the test interface: it starts at once, without sound or pacing,
// runs N frames (at most MAX_TEST_FRAMES) as fast as they go with the keystroke at frame K
// (default as intro-capture), writes their hash lines into <pre id="hashes">, then "wall_ms=W",
// leaves the last frame on the screen and sets the title to "done".
'use strict';

(() => {
  if (typeof introDisplay !== 'function') return;  // index.html says display.js is missing
  const FONT = 'VELTROK.FNT';
  const DIR = '/intro';  // the emulated current directory in the module
  const WARM_UP_FRAMES = 300;  // the run before the first (below)
  // The test interface keeps every frame's hash line (24 bytes): about four hours of the intro.
  const MAX_TEST_FRAMES = 1000000;
  // How long a start waits for the sound to run before it says so and offers a silent run.
  const SOUND_START_MS = 2000;
  // Without an animation frame for this long the sound is paused, as in a background tab: the
  // worklet's lead (about 35 ms) has run dry by then, and the machine's clock is joined to the
  // display's again (host::Pacing::kJoinAfterNs). It plays again once frames come at this pace.
  const STALL_MS = 100;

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
  const silentButton = document.getElementById('silent');
  const fullButton = document.getElementById('full');
  // A touch screen is the main pointer: the lines say "tap", taps are keystrokes and the full
  // screen has a control of its own.
  const touch = matchMedia('(pointer: coarse)').matches ||
                (navigator.maxTouchPoints > 0 && !matchMedia('(pointer: fine)').matches);
  const act = () => touch ? 'Tap' : 'Click or press a key';

  // What the test and the curious can read: the page's state ('loading', 'waiting', 'running',
  // 'ended', 'failed'), the sound's underruns, its lead (what the worklet holds, on average over
  // the last half second), the pacer's rate correction and resets, the times the machine's
  // clock was joined to the display's (once at the start, then after each hold-up) and the
  // intro's exit code; how the picture is drawn ('webgl' or '2d'), whether the run has sound
  // and at what rate, and the times the sound was paused for missing animation frames; the
  // number of the intro's picture on the screen (its graphics frames counted from 0, as
  // intro-capture counts them; -1 for none).
  // grab() returns the screen's pixels ({width, height, data}: RGBA rows from the top), drawn
  // again for it where WebGL keeps no picture once shown.
  const status = {
    state: 'loading', underruns: 0, lead_ms: 0, ratio: 1, resets: 0, joins: 0, code: null,
    drawing: '', sound: false, rate: 0, stalls: 0, frame: -1, grab: () => display.grab(),
  };
  window.intro = status;

  function say(text, offerSilent = false) {
    line.textContent = text;
    line.hidden = text === '';
    silentButton.hidden = !offerSilent;
  }
  function enter(state, text, offerSilent = false) {
    status.state = state;
    document.body.dataset.state = state;
    say(text, offerSilent);
  }

  // ---- Display --------------------------------------------------------------------------
  // display.js draws the pictures; a picture of none (rgba 0) means no frame on the screen.
  let module = null;  // the running module instance
  const display = introDisplay(canvas, params.get('drawing'), () => module);
  status.drawing = display.drawing;
  function show(rgba, width, height) {
    if (rgba === 0) status.frame = -1;
    display.show(rgba, width, height);
  }

  // ---- Sound ----------------------------------------------------------------------------
  // One AudioContext for the page's life, made at the first gesture; its worklet (sound.js)
  // plays what the module posts. The lead, the samples posted and not yet played, is measured
  // from the worklet's reports.
  const sound = {
    context: null,
    node: null,
    ready: null,      // resolves once the worklet is in place
    reported: null,   // resolves at its first report
    posted: 0,
    report: {played: 0, depth: 0, underruns: 0, frame: 0},
    first: null,  // the context's frame at this run's first post
    stalled: false,  // paused for want of animation frames

    // Called inside the gesture, so that the browser lets the sound start: true once it runs,
    // false when it has not within SOUND_START_MS (the next gesture can try again).
    start() {
      if (!this.context) {
        this.context = new AudioContext({latencyHint: 'interactive'});
        this.ready = this.make();
        // A failed worklet is a failed start; the next gesture starts over.
        this.ready.catch(() => {
          this.ready = null;
        });
      }
      const resumed = this.context.resume();
      const ready = this.ready || (this.ready = this.make());
      const running = (async () => {
        await ready;
        await resumed;
        await this.reported;
        return this.context.state === 'running';
      })();
      const late = new Promise((resolve) => setTimeout(() => resolve(false), SOUND_START_MS));
      return Promise.race([running, late]);
    },

    async make() {
      await this.context.audioWorklet.addModule('sound.js');
      this.node = new AudioWorkletNode(this.context, 'intro-sound',
                                       {numberOfInputs: 0, outputChannelCount: [1]});
      this.reported = new Promise((resolve) => {
        this.node.port.onmessage = (event) => {
          this.report = event.data;
          status.underruns = this.report.underruns;
          status.lead_ms = this.report.depth / this.context.sampleRate * 1000;
          resolve();
        };
      });
      this.node.connect(this.context.destination);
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

    // Held while the page gets no animation frames (hidden, or as good as), so that the
    // worklet does not run dry; going on afterwards is a hold-up like any other for the pacer.
    hold(why) {
      if (!this.context || this.context.state === 'closed') return;
      this.context.suspend().catch(() => {});
      if (why === 'stall' && !this.stalled) status.stalls++;
      this.stalled = why === 'stall';
    },
    go() {
      this.stalled = false;
      if (this.context && !document.hidden) this.context.resume().catch(() => {});
    },
  };

  // A tab in the background gets no animation frames: its sound is held, not starved.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      sound.hold('hidden');
    } else {
      sound.go();
    }
  });

  // The next animation frame, for the machine's pacing. A page that still counts as visible
  // may get frames only now and then (a window behind another): when none has come for
  // STALL_MS the sound is held, and it goes on once two frames come within STALL_MS again.
  let lastFrame = 0;
  function nextFrame() {
    return new Promise((resolve) => {
      const stall = status.sound ? setTimeout(() => sound.hold('stall'), STALL_MS) : 0;
      requestAnimationFrame((now) => {
        clearTimeout(stall);
        if (sound.stalled && now - lastFrame < STALL_MS) sound.go();
        lastFrame = now;
        resolve(performance.now());
      });
    });
  }

  // ---- The module -----------------------------------------------------------------------
  let compiled = null;  // the compiled intro.wasm, shared by every run
  let font = null;      // the font's bytes, or null with the reason in fontError
  let fontError = '';

  // A file of the page that could not be loaded, in one line.
  class LoadError extends Error {}
  const isHtml = (response) => /html/i.test(response.headers.get('content-type') || '');

  async function compile() {
    let response;
    try {
      response = await fetch('intro.wasm');
    } catch (error) {
      throw new LoadError('intro.wasm could not be loaded (it could not be fetched).');
    }
    if (!response.ok) {
      throw new LoadError(
          `intro.wasm could not be loaded (the server answered ${response.status}).`);
    }
    if (isHtml(response)) {
      throw new LoadError('intro.wasm could not be loaded (the server answered with a web ' +
                          'page, not the module).');
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length < 4 || bytes[0] !== 0 || bytes[1] !== 0x61 || bytes[2] !== 0x73 ||
        bytes[3] !== 0x6d) {
      throw new LoadError('intro.wasm could not be loaded (the server sent something that is ' +
                          'not WebAssembly).');
    }
    return WebAssembly.compile(bytes);
  }

  async function loadFiles() {
    compiled = compile();
    compiled.catch(() => {});  // (awaited below)
    try {
      const response = await fetch(FONT);
      if (!response.ok) {
        fontError = `the server answered ${response.status}`;
      } else if (isHtml(response)) {
        // (A server that answers every address with a page of its own.)
        fontError = 'the server answered with a web page';
      } else {
        font = new Uint8Array(await response.arrayBuffer());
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
        showScaled: (...args) => display.showScaled(...args),
        frame: (frame) => { status.frame = frame; },
        sound: (samples, count, ratio, resets) => sound.post(samples, count, ratio, resets),
        queued: () => sound.queued(),
        nextFrame,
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

  // ---- Keys, taps and the pointer -------------------------------------------------------
  function modifierState(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
           (event.getModifierState('CapsLock') ? 8 : 0) |
           (event.getModifierState('NumLock') ? 16 : 0);
  }

  // Keys that the browser keeps for itself and that do not reach the intro: F1 (help), F3
  // (find), F5 (reload), F6 (address bar), F7 (caret browsing), F11 (full screen), F12
  // (developer tools); Ctrl or Meta with any key (tabs, windows, reload, find, zoom, copy...);
  // Alt with Left, Right or Home (history), D (address bar), E or F (menu), F4 (close).
  const BROWSER_F_KEYS = new Set(['F1', 'F3', 'F5', 'F6', 'F7', 'F11', 'F12']);
  const BROWSER_ALT_KEYS =
      new Set(['ArrowLeft', 'ArrowRight', 'Home', 'KeyD', 'KeyE', 'KeyF', 'F4']);
  function browserKey(event) {
    if (event.ctrlKey || event.metaKey) return true;
    if (event.altKey && BROWSER_ALT_KEYS.has(event.code)) return true;
    return BROWSER_F_KEYS.has(event.code);
  }

  function onKey(event) {
    if (status.state !== 'running' || !module) return;
    if (browserKey(event)) return;
    // Straight into the module, not through ccall: the machine is waiting for a frame.
    const code = module._web_key_code();
    const name = event.code.length < 31 && /^[\x20-\x7e]*$/.test(event.code) ? event.code : '';
    for (let i = 0; i < name.length; i++) module.HEAPU8[code + i] = name.charCodeAt(i);
    module.HEAPU8[code + name.length] = 0;
    const what = module._web_key(modifierState(event));
    if (what === 2) {
      event.preventDefault();
      if (!event.repeat) display.toggleFullscreen();
    } else if (what === 1) {
      // Space, Tab, the arrows and the F keys that the browser does not keep are the intro's,
      // not the page's.
      event.preventDefault();
    }
  }

  // On a touch screen a tap is the keystroke that ends the intro, as a key is.
  function onTap(event) {
    if (event.pointerType !== 'touch' || status.state !== 'running' || !module) return;
    if (event.target === fullButton) return;
    module._web_tap();
  }

  // The pointer is hidden over the picture while the intro plays, and shown while it moves.
  let pointerTimer = 0;
  function pointerShown(shown) {
    document.body.classList.toggle('playing', !shown && status.state === 'running');
  }
  document.addEventListener('pointermove', (event) => {
    if (event.pointerType !== 'mouse' || status.state !== 'running') return;
    pointerShown(true);
    clearTimeout(pointerTimer);
    pointerTimer = setTimeout(() => pointerShown(false), 2000);
  });

  // The full screen control of touch screens: shown before and after a run, and while the
  // intro plays only when touched (a tap where it is does not end the intro).
  let fullTimer = 0;
  if (touch && document.documentElement.requestFullscreen) {
    fullButton.hidden = false;
    fullButton.addEventListener('pointerdown', () => {
      fullButton.classList.add('shown');
      clearTimeout(fullTimer);
      fullTimer = setTimeout(() => fullButton.classList.remove('shown'), 3000);
    });
    fullButton.addEventListener('click', (event) => {
      event.stopPropagation();
      display.toggleFullscreen();
    });
    for (const type of ['pointerup', 'touchend']) {
      fullButton.addEventListener(type, (event) => event.stopPropagation());
    }
  }

  // ---- Runs -----------------------------------------------------------------------------
  async function playPaced(withSound) {
    module = null;  // no keys for the last run's instance
    module = await instantiate();
    display.attach();
    status.sound = withSound;
    status.rate = withSound ? sound.context.sampleRate : 0;
    enter('running', '');
    clearTimeout(pointerTimer);
    pointerShown(false);
    sound.begin();
    status.code = await run(-1, -1, withSound ? sound.context.sampleRate : 0);
    sound.end();
    pointerShown(true);
    const missing = module.UTF8ToString(module._web_failed_open());
    let text = `The intro has ended. ${act()} to run it again.`;
    if (missing) {
      const why = fontError ? ` (${fontError})` : '';
      text = `${missing}${why}, so the intro ended at once. ` +
             `${act()} to run it again.`;
    }
    enter('ended', text);
  }

  let soundless = false;  // sound cannot play here (an insecure page): every run is silent

  // A gesture that the browser counts as one (so that the sound may start): a click, a touch
  // ending, or a key that gives a character (not Escape, a modifier alone or a browser key).
  function isGesture(event) {
    if (event.type !== 'keydown') return true;
    if (event.repeat || event.ctrlKey || event.metaKey || event.altKey) return false;
    return event.key.length === 1 || event.key === 'Enter';
  }

  async function start(event) {
    if (status.state !== 'waiting' && status.state !== 'ended') return;
    if (event.target === silentButton || event.target === fullButton) return;
    if (!isGesture(event)) return;
    if (event.type === 'pointerup' && event.pointerType === 'mouse') return;  // its click
    event.preventDefault();
    const before = status.state;
    status.state = 'starting';
    try {
      let withSound = false;
      if (!soundless) {
        withSound = await sound.start();
        if (!withSound && before === 'waiting') {
          enter('waiting', `The sound did not start. ${act()} to try again, or play the ` +
                               'intro without sound.', true);
          return;
        }
      }
      await playPaced(withSound);
    } catch (error) {
      enter('failed', `The intro could not run: ${error.message || error}`);
    }
  }

  silentButton.addEventListener('click', (event) => {
    event.stopPropagation();
    if (status.state !== 'waiting') return;
    status.state = 'starting';
    playPaced(false).catch(
        (error) => enter('failed', `The intro could not run: ${error.message || error}`));
  });

  async function playTest() {
    module = await instantiate();
    display.attach();
    enter('running', '');
    const begin = performance.now();
    status.code = await run(testFrames, testKey, 0);
    const wall = performance.now() - begin;
    hashes.textContent =
        module.UTF8ToString(module._web_hashes()) + `wall_ms=${Math.round(wall)}\n`;
    const missing = module.UTF8ToString(module._web_failed_open());
    enter('ended', missing);
    document.title = 'done';
  }

  async function main() {
    if (typeof createIntro !== 'function') return;  // index.html says which file is missing
    if (location.protocol === 'file:') {
      enter('failed', 'This page does not run from a file: open it through a web server: ' +
                          'python3 -m http.server -d build-web');
      return;
    }
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
      enter('failed', 'This page needs a browser with WebAssembly.');
      return;
    }
    if (Number.isNaN(testFrames) || Number.isNaN(testKey)) {
      enter('failed', 'The test interface wants index.html?frames=N&key=K with whole numbers.');
      document.title = 'done';
      return;
    }
    if (testFrames > MAX_TEST_FRAMES) {
      enter('failed', `The test interface runs at most ${MAX_TEST_FRAMES} frames (it keeps ` +
                          'every hash line).');
      document.title = 'done';
      return;
    }
    const test = testFrames >= 0;
    // Browsers give AudioWorklet only to secure pages (https, localhost): elsewhere the intro
    // can only run silently.
    soundless = !test && window.isSecureContext === false;
    if (!test && !soundless &&
        (typeof AudioWorkletNode !== 'function' || typeof AudioContext !== 'function' ||
         !('audioWorklet' in AudioContext.prototype))) {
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
    display.attach();
    await run(WARM_UP_FRAMES, -1, 0);
    module = null;
    show(0, 0, 0);
    canvas.addEventListener('dblclick', (event) => {
      if (status.state === 'running') display.toggleFullscreen();
      event.preventDefault();
    });
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerup', onTap);
    for (const type of ['click', 'pointerup', 'touchend', 'keydown']) {
      document.addEventListener(type, start);
    }
    if (soundless) {
      enter('waiting', `Sound needs https or localhost, and this page came over plain http. ${
                           act()} to play the intro without sound.`, true);
    } else {
      enter('waiting', `${act()} to start`);
    }
  }

  main().catch((error) => {
    const text = error instanceof LoadError
                     ? error.message
                     : `The intro could not start: ${error.message || error}`;
    enter('failed', text);
  });
})();

// The web page's display: the module's pictures on the page's canvas (page.js runs the rest).
//
// The picture is enlarged by whole numbers with nearest neighbour to at least the size of
// the 4:3 area, and that is drawn into the area with smoothing, so every row keeps an even
// height (as in the window program). With WebGL the picture is a texture, enlarged into a
// second one on the GPU when it changes, and the screen drawn from that. Without (or where
// WebGL would be drawn on the CPU), the module scales the picture straight into the area
// with the window program's scaler and hands over the rows that changed, which go onto a
// 2D canvas. Nothing is drawn between pictures. ?drawing=webgl or ?drawing=2d chooses.
//
// introDisplay(canvas, choice, instance): `choice` is ?drawing= ('webgl', '2d' or null for the
// best there is), `instance()` the running module instance (or null). It returns how it draws
// ('webgl' or '2d') and what page.js calls: attach() once a new instance runs, show() and
// showScaled() for the module's pictures, grab() for the screen as shown, toggleFullscreen().
'use strict';

function introDisplay(canvas, choice, instance) {
  const gl = choice === '2d' ? null : canvas.getContext('webgl', {
    alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false,
    preserveDrawingBuffer: false, failIfMajorPerformanceCaveat: choice !== 'webgl',
  });
  const drawing = gl ? 'webgl' : '2d';
  const drawer = gl ? glDrawer(gl) : canvasDrawer(canvas.getContext('2d', {alpha: false}));

  function glDrawer(gl) {
    const shader = (type, text) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      return s;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, `
        attribute vec2 corner;
        uniform float flip;
        varying vec2 at;
        void main() {
          at = vec2(corner.x, flip > 0.5 ? 1.0 - corner.y : corner.y);
          gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
        }`));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, `
        precision mediump float;
        uniform sampler2D picture;
        varying vec2 at;
        void main() { gl_FragColor = texture2D(picture, at); }`));
    gl.linkProgram(program);
    gl.useProgram(program);
    const flip = gl.getUniformLocation(program, 'flip');
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
    const corner = gl.getAttribLocation(program, 'corner');
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    const texture = (filter) => {
      const t = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, t);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      return t;
    };
    const source = texture(gl.NEAREST);  // the picture as it is (it keeps the newest)
    const scaled = texture(gl.LINEAR);   // enlarged by whole numbers, row 0 at the bottom
    const frame = gl.createFramebuffer();
    const maxSize = gl.getParameter(gl.MAX_TEXTURE_SIZE);
    let picture = null;     // {width, height} of the newest picture, null in text mode
    let scaledSize = null;  // [w, h] of the scaled texture, null in text mode
    let key = '';           // the canvas and picture sizes it is made for
    let scaledFresh = false;

    // The scaled texture for this canvas and picture size.
    function setup(w, h) {
      const k = picture ? `${w}x${h}:${picture.width}x${picture.height}` : '';
      if (k === key) return;
      key = k;
      scaledSize = null;
      if (!picture) return;
      const times = (out, n) => n * Math.min(prescale(out, n), Math.floor(maxSize / n));
      scaledSize = [times(w, picture.width), times(h, picture.height)];
      gl.bindTexture(gl.TEXTURE_2D, scaled);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, scaledSize[0], scaledSize[1], 0, gl.RGBA,
                    gl.UNSIGNED_BYTE, null);
      gl.bindFramebuffer(gl.FRAMEBUFFER, frame);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, scaled, 0);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      scaledFresh = false;
    }

    // The canvas is the picture's area (fit() below): the picture fills it, or black.
    function draw(w, h) {
      setup(w, h);
      if (!scaledSize) {
        gl.viewport(0, 0, w, h);
        gl.clearColor(0, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        return;
      }
      if (!scaledFresh) {
        // The whole-number step, into the second texture (once per picture).
        gl.bindFramebuffer(gl.FRAMEBUFFER, frame);
        gl.viewport(0, 0, scaledSize[0], scaledSize[1]);
        gl.bindTexture(gl.TEXTURE_2D, source);
        gl.uniform1f(flip, 0);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
        scaledFresh = true;
      }
      gl.viewport(0, 0, w, h);
      gl.bindTexture(gl.TEXTURE_2D, scaled);
      gl.uniform1f(flip, 1);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    }

    return {
      attach() { instance()._web_canvas(0, 0); },
      resized(w, h) { draw(w, h); },
      // The module's picture as it is (RGBA), or none (rgba 0): straight from the module's
      // memory into the source texture.
      show(rgba, width, height, w, h) {
        if (rgba === 0) {
          picture = null;
        } else {
          const bytes = instance().HEAPU8.subarray(rgba, rgba + width * height * 4);
          gl.bindTexture(gl.TEXTURE_2D, source);
          if (picture && picture.width === width && picture.height === height) {
            gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE,
                             bytes);
          } else {
            picture = {width, height};
            gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE,
                          bytes);
          }
          scaledFresh = false;
        }
        draw(w, h);
      },
      read(w, h) {
        draw(w, h);  // (drawn again from the textures: WebGL keeps no picture once shown)
        const data = new Uint8Array(w * h * 4);
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, data);
        const rows = new Uint8ClampedArray(w * h * 4);  // from the top
        for (let y = 0; y < h; y++) {
          rows.set(data.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
        }
        return rows;
      },
    };
  }

  function canvasDrawer(screen) {
    const black = (w, h) => {
      screen.fillStyle = '#000';
      screen.fillRect(0, 0, w, h);
    };
    return {
      attach() { instance()._web_canvas(canvas.width, canvas.height); },
      resized(w, h) {
        black(w, h);
        if (instance()) instance()._web_canvas(w, h);
      },
      show(rgba, width, height, w, h) {
        if (rgba === 0) black(w, h);
      },
      // Rows of the picture scaled to the canvas, w x h pixels (RGBA).
      showScaled(pixels, w, h, bands, count) {
        const image = new ImageData(
            new Uint8ClampedArray(instance().HEAPU8.buffer, pixels, w * h * 4), w, h);
        const at = bands >> 2;
        for (let i = 0; i < count; i++) {
          const top = instance().HEAP32[at + 2 * i], rows = instance().HEAP32[at + 2 * i + 1];
          screen.putImageData(image, 0, 0, 0, top, w, rows);
        }
      },
      read(w, h) { return screen.getImageData(0, 0, w, h).data; },
    };
  }

  // The picture's place on the screen, in device pixels: the largest 4:3 area, centred, and
  // the whole-number factor of the nearest-neighbour step for `src` pixels across `out` (the
  // smallest that covers it), as host::letterbox() and host::prescale() of the window program.
  function letterbox(w, h) {
    let aw = w, ah = Math.floor(w * 3 / 4);
    if (ah > h) {
      ah = h;
      aw = Math.floor(h * 4 / 3);
    }
    return {x: Math.floor((w - aw) / 2), y: Math.floor((h - ah) / 2), w: aw, h: ah};
  }
  const prescale = (out, src) => Math.max(1, Math.ceil(out / src));

  // The canvas covers only that area, at the size of its pixels there (what is around it is
  // the page's black): the browser has no more pixels to put on the screen than the picture's.
  // Its place and size are whole numbers of CSS pixels, so that the browser shows it pixel
  // for pixel, never scaled again: at 3 device pixels per CSS pixel, multiples of 3 (the area
  // is then at most 2 device pixels smaller).
  function snap(ratio) {
    for (let step = 1; step <= 24; step++) {
      if (Math.abs(step / ratio - Math.round(step / ratio)) < 1e-6) return step;
    }
    return 1;
  }

  let size = '';
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const root = document.documentElement;
    const full = {
      w: Math.round(root.clientWidth * ratio), h: Math.round(root.clientHeight * ratio),
    };
    const key = `${full.w}x${full.h}@${ratio}`;
    if (key === size) return;
    size = key;
    const area = letterbox(full.w, full.h);
    const step = snap(ratio);
    area.w -= area.w % step;
    area.h -= area.h % step;
    area.x = Math.floor((full.w - area.w) / 2 / step) * step;
    area.y = Math.floor((full.h - area.h) / 2 / step) * step;
    Object.assign(canvas.style, {
      display: area.w > 0 && area.h > 0 ? 'block' : 'none',
      left: `${Math.round(area.x / ratio)}px`, top: `${Math.round(area.y / ratio)}px`,
      width: `${Math.round(area.w / ratio)}px`, height: `${Math.round(area.h / ratio)}px`,
    });
    canvas.width = Math.max(1, area.w);
    canvas.height = Math.max(1, area.h);
    drawer.resized(canvas.width, canvas.height);
  }

  function show(rgba, width, height) {
    fit();
    drawer.show(rgba, width, height, canvas.width, canvas.height);
  }

  // The screen as the page shows it: the canvas in its place, black around it; and where the
  // canvas is on it (device pixels).
  function grab() {
    fit();
    const ratio = window.devicePixelRatio || 1;
    const root = document.documentElement;
    const width = Math.round(root.clientWidth * ratio);
    const height = Math.round(root.clientHeight * ratio);
    const rect = canvas.getBoundingClientRect();
    const at = {x: Math.round(rect.left * ratio), y: Math.round(rect.top * ratio),
                w: canvas.width, h: canvas.height};
    const data = new Uint8ClampedArray(width * height * 4);
    for (let i = 3; i < data.length; i += 4) data[i] = 255;
    const drawn = drawer.read(at.w, at.h);
    for (let y = 0; y < at.h && at.y + y < height; y++) {
      const row = drawn.subarray(y * at.w * 4, (y + 1) * at.w * 4);
      data.set(row.subarray(0, Math.max(0, width - at.x) * 4), ((at.y + y) * width + at.x) * 4);
    }
    return {width, height, data, area: at};
  }

  window.addEventListener('resize', fit);
  fit();

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen().catch(() => {});
    }
  }

  return {
    drawing,
    attach: () => drawer.attach(),
    show,
    showScaled: (...args) => drawer.showScaled(...args),
    grab,
    toggleFullscreen,
  };
}

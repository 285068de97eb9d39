// How closely the sound a page played follows the chip's own: the page's samples (at the
// audio context's rate, after the sound pacer's resampling and its slight rate correction)
// against intro-capture's WAV (the chip's native rate), resampled here with a windowed sinc.
// The two are aligned window by window (the pacer's correction shifts them slowly), to a
// fraction of a sample, and the error is what remains below 35 % of the lower rate. (The
// chip's resampler at a fixed rate and this one agree to about 78 dB this way; the page's
// stream, steered by the pacer, to about 57 dB; a page and an intro-capture built from
// different chip code, to about 25 dB.)

// The WAV file's 16-bit mono samples and rate.
export function readWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.toString('latin1', 0, 4) !== 'RIFF' || bytes.toString('latin1', 8, 12) !== 'WAVE') {
    throw new Error('not a WAV file');
  }
  let rate = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ') rate = view.getUint32(at + 12, true);
    if (id === 'data') {
      const n = Math.floor(Math.min(size, bytes.length - at - 8) / 2);
      const samples = new Float64Array(n);
      for (let i = 0; i < n; i++) samples[i] = view.getInt16(at + 8 + 2 * i, true);
      return {rate, samples};
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data in the WAV file');
}

const TAPS = 24;  // on each side

// The signal x (at rate `from`) at time t seconds, band-limited below `cutoff` Hz.
function sincAt(x, from, cutoff, t) {
  const pos = t * from;
  const centre = Math.floor(pos);
  const fc = cutoff / from;  // cycles per input sample
  let sum = 0;
  for (let k = centre - TAPS + 1; k <= centre + TAPS; k++) {
    if (k < 0 || k >= x.length) continue;
    const d = pos - k;
    const w = 0.42 + 0.5 * Math.cos(Math.PI * d / TAPS) + 0.08 * Math.cos(2 * Math.PI * d / TAPS);
    const s = d === 0 ? 2 * fc : Math.sin(2 * Math.PI * fc * d) / (Math.PI * d);
    sum += x[k] * s * w;
  }
  return sum;
}

function rms(x, from, n) {
  let s = 0;
  for (let i = from; i < from + n; i++) s += x[i] * x[i];
  return Math.sqrt(s / n);
}

// Normalised correlation of a[i..i+n) with b[j..j+n).
function correlation(a, i, b, j, n) {
  let ab = 0, aa = 0, bb = 0;
  for (let k = 0; k < n; k++) {
    const x = a[i + k], y = b[j + k];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / Math.sqrt(aa * bb) : 0;
}

// played: the page's samples at `rate`; chip: {rate, samples}. Returns the played level
// (RMS), the share of windows that could be aligned, and the signal-to-error ratio in dB,
// over all and in the median window (the pacer's fades at a start that settles or a reset
// differ from the chip's sound for a few milliseconds, and weigh heavily in the whole).
export function matchSound(played, rate, chip) {
  // Both through the same low-pass filter well below either Nyquist rate, so that the two
  // resamplers' different edges do not count.
  const cutoff = 0.35 * Math.min(rate, chip.rate);
  const p = new Float64Array(played.length);
  for (let i = 0; i < p.length; i++) p[i] = sincAt(played, rate, cutoff, i / rate);
  // The chip's sound on the page's sample grid (before any alignment).
  const n = Math.min(Math.floor(chip.samples.length * rate / chip.rate), p.length + rate);
  const w = new Float64Array(n);
  for (let j = 0; j < n; j++) w[j] = sincAt(chip.samples, chip.rate, cutoff, j / rate);
  const level = rms(p, 0, p.length);

  // A loud stretch of the played sound, found in the chip's within a second either way.
  const win = Math.round(rate / 100);  // 10 ms windows
  let loud = -1;
  for (let i = rate; i + 20 * win < p.length; i += win) {
    if (rms(p, i, 20 * win) > 500) {
      loud = i;
      break;
    }
  }
  if (loud < 0) return {level, aligned: 0, snr: -Infinity, median: -Infinity};
  let lag = 0, best = -1;
  for (let d = -rate; d <= rate; d++) {
    const j = loud - d;
    if (j < 0 || j + 20 * win > n) continue;
    const c = correlation(p, loud, w, j, 20 * win);
    if (c > best) {
      best = c;
      lag = d;
    }
  }

  // Window by window from there on, the lag followed within a few samples and refined to a
  // fraction of one; then the chip's sound at exactly those times against the played.
  const lags = [];  // [window start, lag]
  let count = 0;
  for (let i = loud; i + win <= p.length && i - lag + win + 8 < n; i += win) {
    count++;
    if (rms(p, i, win) < 100) continue;
    const c = (d) => (i - d >= 0 ? correlation(p, i, w, i - d, win) : -1);
    let top = lag, topC = c(lag);
    for (let d = lag - 8; d <= lag + 8; d++) {
      const cd = c(d);
      if (cd > topC) {
        topC = cd;
        top = d;
      }
    }
    if (topC < 0.5) continue;
    const l = c(top - 1), r = c(top + 1), den = l - 2 * topC + r;
    const frac = den < 0 ? Math.max(-0.5, Math.min(0.5, 0.5 * (l - r) / den)) : 0;
    lags.push([i, top + frac]);
    lag = top;
  }
  // Then window by window, the lag as a straight line through the estimates of the windows
  // around (the pacer's correction changes the rate slowly, by up to half a percent: a sample
  // across a window), its offset fitted to the window within half a sample.
  let signal = 0, error = 0;
  const windows = [];  // each one's signal-to-error ratio, in dB
  const fit = (i, at, slope) => {
    let e = 0, x2 = 0;
    for (let k = i; k < i + win; k++) {
      const x = sincAt(chip.samples, chip.rate, cutoff, (k - at - slope * (k - i)) / rate);
      x2 += x * x;
      e += (p[k] - x) * (p[k] - x);
    }
    return [e, x2];
  };
  for (let k = 0; k < lags.length; k++) {
    const [i] = lags[k];
    let n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (let j = Math.max(0, k - 8); j < Math.min(lags.length, k + 9); j++) {
      const x = lags[j][0] - i, y = lags[j][1];
      if (Math.abs(x) > 8 * win) continue;
      n++;
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    const den = n * sxx - sx * sx;
    if (n < 5 || den <= 0) continue;
    const slope = (n * sxy - sx * sy) / den, at = (sy - slope * sx) / n;
    // Golden-section search of the error over the offset, at +- half a sample.
    let lo = at - 0.5, hi = at + 0.5;
    const g = (Math.sqrt(5) - 1) / 2;
    let a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    let fa = fit(i, a, slope)[0], fb = fit(i, b, slope)[0];
    for (let step = 0; step < 14; step++) {
      if (fa < fb) {
        hi = b;
        b = a;
        fb = fa;
        a = hi - g * (hi - lo);
        fa = fit(i, a, slope)[0];
      } else {
        lo = a;
        a = b;
        fa = fb;
        b = lo + g * (hi - lo);
        fb = fit(i, b, slope)[0];
      }
    }
    const [e, x2] = fit(i, (lo + hi) / 2, slope);
    signal += x2;
    error += e;
    windows.push(e > 0 ? 10 * Math.log10(x2 / e) : Infinity);
  }
  windows.sort((x, y) => x - y);
  return {
    level, aligned: count ? lags.length / count : 0,
    snr: error > 0 ? 10 * Math.log10(signal / error) : signal > 0 ? Infinity : -Infinity,
    median: windows.length ? windows[windows.length >> 1] : -Infinity,
  };
}

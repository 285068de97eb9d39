// The page's sound output, an AudioWorklet processor: plays the blocks of 16-bit samples that
// the page posts, one after another, and reports back how far it has played, what it holds on
// average (the lead of the sound) and how often it found nothing to play (an underrun) once
// the sound had begun.
'use strict';

class IntroSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];     // Int16Array blocks not yet played
    this.offset = 0;      // samples of blocks[0] already played
    this.played = 0;      // samples played since the sound began
    this.underruns = 0;   // render quanta that ran out of samples
    this.playing = false; // between the first block and the end of the stream
    this.quanta = 0;
    this.depth = 0;       // what it holds, averaged over the last half second or so
    this.port.onmessage = (event) => {
      if (event.data === 'end') {
        // The stream is over: what is queued still plays, and silence after it is no underrun.
        this.playing = false;
        return;
      }
      this.blocks.push(event.data);
      this.playing = true;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    while (i < out.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const n = Math.min(out.length - i, block.length - this.offset);
      for (let k = 0; k < n; ++k) out[i + k] = block[this.offset + k] / 32768;
      i += n;
      this.offset += n;
      if (this.offset === block.length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    if (i < out.length) {
      out.fill(0, i);
      if (this.playing) ++this.underruns;
    }
    this.played += i;
    if (this.playing) {
      let queued = -this.offset;
      for (const block of this.blocks) queued += block.length;
      this.depth += (queued + out.length / 2 - this.depth) / 200;
    }
    // A report every 4 quanta (about 11 ms at 48 kHz) lets the page measure its lead.
    if (++this.quanta % 4 === 0) {
      this.port.postMessage({
        played: this.played, depth: this.depth, underruns: this.underruns,
        frame: currentFrame + out.length,
      });
    }
    return true;
  }
}

registerProcessor('intro-sound', IntroSound);

#!/usr/bin/python3
"""Random YM3812 register traffic, as VGM files, for sample-for-sample checks of the chip
against a die-level renderer: every field of every operator and channel, notes on all nine
channels, rhythm mode on and off, registers rewritten while notes sound, key-offs and key-ons
in one tick.

    gen.py VGMGEN_DIR OUT_DIR FIRST_SEED COUNT [SECONDS] [--extra]

VGMGEN_DIR holds vgmgen.py (a VGM writer: Vgm().w(reg, val), wait(n), save(path)), from the
chip reference kit that is not in this repository (docs/chip.md, "The chip's proof"). With
--extra the traffic also runs the timers in composite sine mode and writes the registers that
have no operator or channel behind them. Files are OUT_DIR/rnd_SEED.vgm."""
import os, random, sys
args = [a for a in sys.argv[1:] if a != "--extra"]
MODE2 = "--extra" in sys.argv[1:]
sys.path.insert(0, args[0])
from vgmgen import Vgm, MOD_OFF

out, seed0, count = args[1], int(args[2]), int(args[3])
secs = float(args[4]) if len(args) > 4 else 3.0
os.makedirs(out, exist_ok=True)
OPREG = [0x20, 0x40, 0x60, 0x80, 0xE0]

def ksl_tl(r):  # total level mostly loud
    return (r.randrange(4) << 6) | min(63, int(r.expovariate(1 / 12.0)))

def rand_op(r, v, o):
    v.w(0x20 + o, r.randrange(256))
    v.w(0x40 + o, ksl_tl(r))
    v.w(0x60 + o, (r.choice([15, 15, 14, 13, 12, 10, 8, 5, 3, 1, 0]) << 4) | r.randrange(16))
    v.w(0x80 + o, r.randrange(256))
    v.w(0xE0 + o, r.randrange(256))

def slot(ch, car):
    return MOD_OFF[ch] + (3 if car else 0)

for k in range(count):
    seed = seed0 + k
    r = random.Random(seed)
    v = Vgm()
    v.clear()
    v.w(0x01, r.choice([0x20, 0x20, 0x00]))
    v.w(0x08, r.choice([0x00, 0x40]))
    for ch in range(9):
        rand_op(r, v, slot(ch, False))
        rand_op(r, v, slot(ch, True))
        v.w(0xC0 + ch, r.randrange(256))
    v.w(0xBD, r.randrange(256) & 0xC0)
    t = 0.0
    keys = [False] * 9
    fr = [(r.randrange(1024), r.randrange(8)) for _ in range(9)]
    rhythm = 0
    while t < secs:
        kind = r.random()
        if kind < 0.35:  # key on/off on a channel (maybe with a new pitch)
            ch = r.randrange(9)
            if r.random() < 0.5:
                fr[ch] = (r.randrange(1024), r.randrange(8))
            keys[ch] = not keys[ch] if r.random() < 0.8 else keys[ch]
            f, b = fr[ch]
            if r.random() < 0.7:
                v.w(0xA0 + ch, f & 0xFF)
            v.w(0xB0 + ch, (0x20 if keys[ch] else 0) | (b << 2) | (f >> 8))
        elif kind < 0.45:  # rhythm register
            rhythm = r.randrange(256) if r.random() < 0.3 else (rhythm & 0xE0) | r.randrange(32)
            if r.random() < 0.2:
                rhythm ^= 0x20
            v.w(0xBD, rhythm)
        elif kind < 0.8:  # rewrite an operator field while notes sound
            o = slot(r.randrange(9), r.random() < 0.5)
            reg = r.choice(OPREG)
            v.w(reg + o, ksl_tl(r) if reg == 0x40 else r.randrange(256))
        elif kind < 0.9:  # channel feedback / connection or pitch while sounding
            ch = r.randrange(9)
            if r.random() < 0.5:
                v.w(0xC0 + ch, r.randrange(256))
            else:
                f, b = r.randrange(1024), r.randrange(8)
                fr[ch] = (f, b)
                v.w(0xA0 + ch, f & 0xFF)
                if r.random() < 0.5:
                    v.w(0xB0 + ch, (0x20 if keys[ch] else 0) | (b << 2) | (f >> 8))
        elif kind < 0.93:
            v.w(0x01, r.choice([0x00, 0x20]))
        elif kind < 0.95:
            v.w(0x08, r.choice([0x00, 0x40, 0x80, 0xC0]) if MODE2 else r.choice([0x00, 0x40]))
        elif kind < 0.96 and MODE2:  # timers
            t_ = r.randrange(3)
            if t_ == 0: v.w(0x02, r.randrange(256))
            elif t_ == 1: v.w(0x03, r.randrange(256))
            else: v.w(0x04, r.choice([0x01, 0x03, 0x02, 0x80, 0x00, 0x21, 0x41]))
        elif kind < 0.97 and MODE2:  # registers with no slot or channel behind them
            v.w(r.choice([0x26, 0x27, 0x2E, 0x2F, 0x36, 0x3F, 0x46, 0x56, 0x5E, 0x66, 0x76, 0x86, 0x96, 0xA9, 0xAF, 0xB9, 0xBC, 0xC9, 0xCF, 0xE6, 0xF6, 0xFF]), r.randrange(256))
        else:  # two writes in one tick: key off and on again
            ch = r.randrange(9)
            f, b = fr[ch]
            v.w(0xB0 + ch, (b << 2) | (f >> 8))
            v.w(0xB0 + ch, 0x20 | (b << 2) | (f >> 8))
            keys[ch] = True
        w = r.choice([0, 0, 1, 3, 20, 200, 1000, 3000, 6000])
        w = r.randrange(w + 1)
        v.wait(w)
        t += w / 44100.0
    v.w(0xBD, 0)
    for ch in range(9):
        v.w(0xB0 + ch, 0)
    v.wait_s(0.3)
    v.save(os.path.join(out, f"rnd_{seed}.vgm"))

#!/usr/bin/env python3
"""Writes the factory preset library, presets/<Group>/<Name>.xml, from the
table of sounds below.

Each sound starts from BASE (dry, mono, arpeggiator off, no modulation) and
states what it changes, mostly in musical units through the helpers below,
which invert the plug-in's own parameter curves. Every file carries all 51
parameters, sorted by ID, written exactly as the plug-in writes its state, so
loading a preset and saving it again gives the same bytes.

    python3 tools/presets/make_presets.py            # rewrite presets/
    python3 tools/presets/make_presets.py --check    # exit 1 if presets/ is stale

Only the standard library is used.
"""

import argparse
import math
import os
import struct
import sys

# --------------------------------------------------------------------------
# Parameter curves, inverted: each helper takes a musical value and returns
# the normalised 0-1 value that produces it.


def clamp01(x):
    return min(1.0, max(0.0, x))


def mode(letter):
    """Sound model A-F: A oscillator, B-E two-operator models, F noise."""
    return "ABCDEF".index(letter) / 5.0


def hz_to_note(hz):
    return 69.0 + 12.0 * math.log2(hz / 440.0)


def tune_note(note):
    """Base pitch, as a MIDI note (24.6-123); middle C plays this note."""
    return clamp01((note / 123.0 - 0.2) / 0.8)


def tune_hz(hz):
    return tune_note(hz_to_note(hz))


def decay_ms(ms, noise=False):
    """Time for the amplitude to fall by 60 dB (70-8070 ms, noise 70-4570)."""
    span = 4500.0 if noise else 8000.0
    return clamp01(math.log10(1.0 + 99.0 * max(0.0, ms - 70.0) / span) / 2.0)


def sweep_ms(ms):
    """Time for the pitch sweep envelope to fall by 60 dB (190-4740 ms)."""
    s = math.log10(1.0 + 9.0 * max(0.0, ms - 190.0) / 4550.0)
    return clamp01(math.log2(1.0 + 7.0 * s) / 3.0)


def sweep_st(semitones):
    """How far the pitch sweeps (0-44.5 semitones)."""
    return clamp01(math.log2(1.0 + semitones * 31.0 / 44.5) / 5.0)


def width_hz(hz, noise=False):
    """How far the attack opens the tone filter above its key-tracked corner."""
    span = 2500.0 if noise else 6000.0
    return clamp01(math.log10(1.0 + 999.0 * hz / span) / 3.0)


def db(gain_db):
    """Output and Noise Mix: -40 to +6 dB."""
    return clamp01((gain_db + 40.0) / 46.0)


def lfo_hz(hz):
    """LFO rate 0.1-50 Hz (ten times that with Lfo10x)."""
    return clamp01(math.log2(1.0 + 15.0 * (hz - 0.1) / 49.9) / 4.0)


def lfo_depth_st(semitones):
    """LFO pitch swing, +- semitones (up to 20.5)."""
    return clamp01(math.log2(1.0 + 15.0 * semitones / 20.5) / 4.0)


def hipass_hz(hz):
    return clamp01(math.log10(1.0 + 99.0 * (hz - 10.0) / 390.0) / 2.0)


def shelf_db(gain_db):
    return clamp01((gain_db + 12.0) / 24.0)


def redux_hz(hz):
    return clamp01(math.log10(1.0 + 999.0 * (hz - 1000.0) / 191000.0) / 3.0)


def delay_ms(ms):
    """Free delay time, 30-410 ms."""
    t = math.log10(1.0 + 99.0 * (ms - 30.0) / 970.0) / 2.0
    return clamp01(t / 0.8)


NOTE_VALUES = ["1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "1", "2", "4", "8"]


def _note_position(value):
    """'1/8D' -> index + the middle of its triplet/straight/dotted third."""
    zone = 1
    if value.endswith("T"):
        zone, value = 0, value[:-1]
    elif value.endswith("D"):
        zone, value = 2, value[:-1]
    return (NOTE_VALUES.index(value) + (zone + 0.5) / 3.0) / 9.999


def delay_note(value):
    """Synced delay time as a note value (with DelaySync on), up to '2D'."""
    return clamp01(_note_position(value) / 0.8)


def arp_note(value):
    """Synced arpeggiator step as a note value (with ArpSync on)."""
    return clamp01(_note_position(value))


def feedback_db(gain_db):
    return clamp01((gain_db + 30.0) / 30.0)


def delay_high_hz(hz):
    return clamp01(math.log10(1.0 + 99.0 * (hz - 400.0) / 15600.0) / 2.0)


def _ratio(amount, centre):
    return clamp01((math.log2(amount / centre) + 1.0) / 2.0)


# Operator amounts in semitones (frequencies) or semitones per unit (mods).
def freq_b(st): return _ratio(st, 19.8)      # 9.9-39.6
def mod_b(st): return _ratio(st, 37.92)      # 18.96-75.84
def freq_c(st): return _ratio(st, 19.8)      # 9.9-39.6
def freq_d(st): return _ratio(st, 6.528)     # 3.26-13.06
def eg_d(st): return _ratio(st, 21.6)        # 10.8-43.2
def freq_e(st): return _ratio(st, 18.88)     # 9.44-37.76
def mod_e(st): return _ratio(st, 27.0)       # 13.5-54
def fb_e(st): return _ratio(st, 33.55)       # 16.8-67.1


def bend_st(semitones):
    return clamp01((semitones + 0.5) / 24.999)


def times(n):
    """Arp repeat or octave count, 1-4."""
    return (n - 1) / 3.0


def kick(final_hz, drop_st):
    """A down-swept pitch: starts drop_st above final_hz and settles there."""
    return dict(Tune=tune_note(hz_to_note(final_hz) + drop_st), SweepRange=sweep_st(drop_st), SweepDirection=1)


ON, OFF = 1.0, 0.0

# --------------------------------------------------------------------------
# The neutral start of every sound: a dry, mono, soft-attack oscillator with
# the arpeggiator, sample-and-hold, LFO and effects out of the way.

BASE = dict(
    Mode=mode("A"), Tune=tune_note(48), Decay=decay_ms(500), Width=width_hz(500),
    SweepSpeed=sweep_ms(190), SweepRange=0.0, SweepDirection=1,
    LfoSpeed=lfo_hz(5), LfoDepth=0.0, LfoWaveform=1, SampleAndHold=OFF,
    Output=db(-3), Velocity=1.0, NoteVelocity=0.5, NotePitch=0.0,
    XFreqB=0.5, XModB=0.5, XFreqC=0.5, XFreqD=0.5, XEgD=0.5, XFreqE=0.5, XModE=0.5, XFbE=0.5,
    MatrixShFilter=0.0, MatrixShDecay=0.0, MatrixShPitch=0.0, MatrixLfoFilter=0.0, MatrixLfoDecay=0.0,
    Lfo10x=OFF, NoiseMix=0.0, PitchBend=bend_st(2),
    ArpRepeat=times(1), ArpOct=times(1), ArpSpeed=arp_note("1/16"), ArpSync=ON, ArpActive=OFF,
    FxFold=0.0, FxDistort=0.0, FxRedux=1.0, FxHiPass=0.0, FxLow=0.5, FxHigh=0.5,
    DelayLeft=delay_ms(120), DelayRight=delay_ms(160), DelayFb=feedback_db(-12), DelayHigh=delay_high_hz(4000),
    DelayMix=0.0, DelaySync=OFF, PolyMode=OFF, RetriggerLfo=ON, ClickMode=OFF,
)

PRESETS = []


def preset(group, name, *parts, **changes):
    values = dict(BASE)
    for part in parts:
        values.update(part)
    values.update(changes)
    unknown = set(values) - set(BASE)
    if unknown:
        raise SystemExit(f"{group}/{name}: unknown parameters {sorted(unknown)}")
    PRESETS.append((group, name, values))


# --------------------------------------------------------------------------
# The sounds.

HARD = "Kicks - Hard"
preset(HARD, "Berlin Club Kick", kick(49, 27),
       SweepSpeed=sweep_ms(190), Decay=decay_ms(480), Width=width_hz(4000), ClickMode=ON,
       NoteVelocity=0.4, FxDistort=0.25, FxHiPass=hipass_hz(28), FxLow=shelf_db(3), FxHigh=shelf_db(4),
       Output=db(-2.5))
preset(HARD, "Warehouse Thump", kick(45, 24),
       SweepSpeed=sweep_ms(230), Decay=decay_ms(750), Width=width_hz(900), ClickMode=ON,
       FxDistort=0.3, FxHiPass=hipass_hz(30), FxLow=shelf_db(2), Output=db(-3))
preset(HARD, "Hardgroove Kick", kick(55, 30),
       Decay=decay_ms(260), Width=width_hz(2500), ClickMode=ON,
       FxDistort=0.12, FxHiPass=hipass_hz(40), FxHigh=shelf_db(4), Output=db(-2))
preset(HARD, "Industrial Drive Kick", kick(50, 32),
       Decay=decay_ms(520), Width=width_hz(3000), ClickMode=ON,
       FxDistort=0.6, FxFold=0.15, FxHiPass=hipass_hz(35), FxLow=shelf_db(1), Output=db(-4))
preset(HARD, "Gabber Fuzz Kick", kick(60, 30),
       Decay=decay_ms(620), Width=width_hz(2500), ClickMode=ON,
       FxDistort=1.0, FxHiPass=hipass_hz(45), FxLow=shelf_db(3), FxHigh=shelf_db(-2), Output=db(-5))
preset(HARD, "Schranz Crunch Kick", kick(58, 28),
       Decay=decay_ms(300), Width=width_hz(2000), ClickMode=ON,
       FxDistort=0.5, FxRedux=redux_hz(9000), FxHiPass=hipass_hz(50), FxHigh=shelf_db(-3), Output=db(-2.5))
preset(HARD, "Peak Time Kick", Mode=mode("D"), Tune=tune_hz(50),
       XFreqD=freq_d(12), XEgD=eg_d(14), Decay=decay_ms(420), Width=width_hz(1800), ClickMode=ON,
       FxDistort=0.25, FxHiPass=hipass_hz(30), FxLow=shelf_db(2), Output=db(-4))

SOFT = "Kicks - Soft"
preset(SOFT, "Deep House Kick", kick(52, 14),
       SweepSpeed=sweep_ms(240), Decay=decay_ms(380), Width=width_hz(300), Output=db(-0.5))
preset(SOFT, "Long 808 Boom", kick(44, 10),
       SweepSpeed=sweep_ms(280), Decay=decay_ms(2200), Width=width_hz(250), NotePitch=1.0,
       FxDistort=0.1, FxHiPass=hipass_hz(20), Output=db(-0.5))
preset(SOFT, "Lo-Fi Dusty Kick", kick(56, 18),
       Decay=decay_ms(320), Width=width_hz(700), NoiseMix=db(-30), FxRedux=redux_hz(11000),
       FxHigh=shelf_db(-6), FxLow=shelf_db(2), Output=db(-3))
preset(SOFT, "Felt Kick", kick(62, 9),
       Decay=decay_ms(220), Width=0.0, Output=db(0))
preset(SOFT, "Sub Thump", kick(42, 6),
       SweepSpeed=sweep_ms(300), Decay=decay_ms(700), Width=width_hz(150), FxHiPass=hipass_hz(18),
       Output=db(0))
preset(SOFT, "Dub Echo Kick", kick(50, 16),
       Decay=decay_ms(400), Width=width_hz(500),
       DelaySync=ON, DelayLeft=delay_note("1/8D"), DelayRight=delay_note("1/4"), DelayFb=feedback_db(-9),
       DelayHigh=delay_high_hz(1500), DelayMix=0.3, Output=db(-2))

SNARES = "Snares"
preset(SNARES, "Tight Techno Snare", kick(190, 5),
       NoiseMix=db(0), Width=1.0, Decay=decay_ms(330), ClickMode=ON, NoteVelocity=0.6,
       FxHiPass=hipass_hz(140), FxHigh=shelf_db(12), Output=db(-7))
preset(SNARES, "Fat Analog Snare", kick(160, 8),
       NoiseMix=db(-2), Width=1.0, Decay=decay_ms(480), NoteVelocity=0.6,
       FxHiPass=hipass_hz(60), FxLow=shelf_db(2), FxHigh=shelf_db(10), Output=db(-4))
preset(SNARES, "Rimshot Crack", Mode=mode("C"), Tune=tune_hz(420), XFreqC=freq_c(9.9),
       NoiseMix=db(-10), Width=0.8, Decay=decay_ms(110), ClickMode=ON,
       FxHiPass=hipass_hz(200), FxHigh=shelf_db(6), Output=db(-5))
preset(SNARES, "Lo-Fi Snare", kick(200, 4),
       NoiseMix=db(0), Width=1.0, Decay=decay_ms(380), ClickMode=ON,
       FxRedux=redux_hz(9000), FxHiPass=hipass_hz(100), FxHigh=shelf_db(-2), Output=db(-5))
preset(SNARES, "Dub Delay Snare", kick(180, 6),
       NoiseMix=db(-2), Width=1.0, Decay=decay_ms(360), ClickMode=ON,
       FxHiPass=hipass_hz(100), FxHigh=shelf_db(9),
       DelaySync=ON, DelayLeft=delay_note("1/8D"), DelayRight=delay_note("1/4"), DelayFb=feedback_db(-6),
       DelayHigh=delay_high_hz(2200), DelayMix=0.45, Output=db(-6))
preset(SNARES, "Brush Snare", Mode=mode("F"), Tune=tune_note(100),
       Width=width_hz(1500, noise=True), Decay=decay_ms(450, noise=True), NoteVelocity=0.8,
       SampleAndHold=ON, MatrixShFilter=0.12, MatrixShDecay=0.05, MatrixShPitch=0.0,
       FxHiPass=hipass_hz(300), FxLow=shelf_db(-8), Output=db(6))
preset(SNARES, "Clipped Electro Snare", Mode=mode("E"), Tune=tune_hz(210),
       XFreqE=freq_e(12), XModE=mod_e(30), XFbE=fb_e(40), NoiseMix=db(-6), Width=0.85,
       Decay=decay_ms(260), ClickMode=ON, FxDistort=0.8, FxHiPass=hipass_hz(150), Output=db(-6))

CLAPS = "Claps"
# Claps: a low, high-passed-away oscillator leaves only the noise, and a
# square LFO on the filter chops it into the bursts of many hands. The LFO
# starts in its closed half, so the filter is left open enough there, and
# the click struck, for the first burst to come on the note rather than
# half an LFO cycle (5.6 ms) later; the smaller jump of the filter also
# leaves fewer spikes above the body of the sound. Levels: about those of
# real claps (Hydrogen's kits: tools/presets/measure_reference.py), with the
# peaks under -1 dBFS.
CLAP = dict(Mode=mode("A"), Tune=0.0, NoiseMix=db(0), Width=0.9, MatrixLfoFilter=0.45,
            LfoWaveform=0, Lfo10x=ON, LfoSpeed=lfo_hz(9.0), RetriggerLfo=ON, ClickMode=ON,
            FxHiPass=hipass_hz(400), FxLow=shelf_db(-12), NoteVelocity=0.6)
preset(CLAPS, "Classic Clap", CLAP, Decay=decay_ms(420),
       DelayLeft=delay_ms(30), DelayRight=delay_ms(34), DelayFb=feedback_db(-18), DelayMix=0.3,
       DelayHigh=delay_high_hz(3500), Output=db(5.5))
preset(CLAPS, "Wide Stereo Clap", CLAP, Decay=decay_ms(450),
       DelayLeft=delay_ms(31), DelayRight=delay_ms(47), DelayFb=feedback_db(-12), DelayMix=0.5,
       DelayHigh=delay_high_hz(5000), Output=db(5))
preset(CLAPS, "Tight Clap", CLAP, Decay=decay_ms(200), LfoSpeed=lfo_hz(11.0), FxHigh=shelf_db(3),
       NoiseMix=db(5), Output=db(5))
preset(CLAPS, "Big Room Clap", CLAP, Decay=decay_ms(800), Width=1.0, NoiseMix=db(3),
       DelaySync=ON, DelayLeft=delay_note("1/16"), DelayRight=delay_note("1/8"), DelayFb=feedback_db(-8),
       DelayHigh=delay_high_hz(2500), DelayMix=0.4, Output=db(3))
preset(CLAPS, "Lo-Fi Clap", CLAP, Decay=decay_ms(420), FxRedux=redux_hz(7000), FxHigh=shelf_db(-3),
       DelayLeft=delay_ms(32), DelayRight=delay_ms(38), DelayFb=feedback_db(-15), DelayMix=0.3,
       Output=db(5.5))
preset(CLAPS, "Finger Snap", Mode=mode("A"), Tune=tune_hz(1700), NoiseMix=db(-4), Width=0.7,
       Decay=decay_ms(90), ClickMode=ON, FxHiPass=hipass_hz(300), FxLow=shelf_db(-10), Output=db(-4))

HATS = "Hats and Cymbals"
# Noise hats: the highest tuning keeps the tone filter wide open.
HAT = dict(Mode=mode("F"), Tune=1.0, Width=1.0, ClickMode=ON, NoteVelocity=0.7,
           FxHiPass=hipass_hz(400), FxLow=shelf_db(-12), FxHigh=shelf_db(6))
preset(HATS, "Closed Hat Tight", HAT, Decay=decay_ms(85, noise=True), Output=db(-7.5))
preset(HATS, "Closed Hat Metallic", Mode=mode("E"), Tune=tune_note(100), XFreqE=freq_e(19), XModE=mod_e(40),
       XFbE=fb_e(55), NoiseMix=db(-6), Width=1.0, Decay=decay_ms(110), ClickMode=ON, NoteVelocity=0.7,
       FxHiPass=hipass_hz(400), FxLow=shelf_db(-12), FxHigh=shelf_db(8), Output=db(-8))
preset(HATS, "Open Hat", HAT, Decay=decay_ms(650, noise=True), FxHigh=shelf_db(8), Output=db(-8.5))
preset(HATS, "Shaker", HAT, ClickMode=OFF, Tune=tune_note(110), Width=0.8,
       Decay=decay_ms(130, noise=True), SampleAndHold=ON, MatrixShFilter=0.2, MatrixShDecay=0.08,
       MatrixShPitch=0.0, FxHigh=shelf_db(4), Output=db(3))
preset(HATS, "Ride Bell", Mode=mode("B"), Tune=tune_note(86), XFreqB=freq_b(16.3), XModB=mod_b(19),
       Width=1.0, Decay=decay_ms(1800), ClickMode=ON, NoteVelocity=0.7,
       FxHiPass=hipass_hz(300), FxLow=shelf_db(-8), FxHigh=shelf_db(4), Output=db(-7))
preset(HATS, "Crash Wash", HAT, Decay=decay_ms(2800, noise=True), FxHiPass=hipass_hz(250),
       DelayLeft=delay_ms(230), DelayRight=delay_ms(310), DelayFb=feedback_db(-12), DelayMix=0.25,
       DelayHigh=delay_high_hz(8000), Output=db(-8))
preset(HATS, "Crushed Hat", HAT, Decay=decay_ms(120, noise=True), FxRedux=redux_hz(6000),
       FxDistort=0.5, Output=db(-9))

TOMS = "Toms"
# Toms: mode D bends both partials down with the amplitude, like a skin.
TOM = dict(Mode=mode("D"), XFreqD=freq_d(7), XEgD=eg_d(11), NotePitch=1.0, ClickMode=ON,
           NoiseMix=db(-22), NoteVelocity=0.6, Width=width_hz(500))
preset(TOMS, "Low Floor Tom", TOM, Tune=tune_hz(82), Decay=decay_ms(700), Output=db(-7))
preset(TOMS, "Mid Tom", TOM, Tune=tune_hz(110), Decay=decay_ms(550), Output=db(-7))
preset(TOMS, "High Tom", TOM, Tune=tune_hz(150), Decay=decay_ms(450), Output=db(-6))
preset(TOMS, "Electro Tom", kick(95, 19), SweepSpeed=sweep_ms(320), Decay=decay_ms(600),
       Width=width_hz(800), NotePitch=1.0, ClickMode=ON, FxDistort=0.2, Output=db(-3))
preset(TOMS, "Syndrum Pew", kick(110, 30), SweepSpeed=sweep_ms(700), Decay=decay_ms(700),
       Width=width_hz(1500), NoiseMix=db(-18), NotePitch=1.0,
       DelaySync=ON, DelayLeft=delay_note("1/8"), DelayRight=delay_note("1/8D"), DelayFb=feedback_db(-10),
       DelayMix=0.3, DelayHigh=delay_high_hz(3000), Output=db(-4))
preset(TOMS, "Roto Tom", Mode=mode("C"), Tune=tune_hz(220), XFreqC=freq_c(9.9), Decay=decay_ms(320),
       Width=width_hz(900), NotePitch=1.0, ClickMode=ON, NoteVelocity=0.6, FxHiPass=hipass_hz(80),
       Output=db(-4))

PERC = "Percussion"
preset(PERC, "Cowbell", Mode=mode("C"), Tune=tune_hz(560), XFreqC=freq_c(9.9), Decay=decay_ms(380),
       Width=width_hz(2500), ClickMode=ON, FxHiPass=hipass_hz(300), FxHigh=shelf_db(3), Output=db(-6))
preset(PERC, "Clave", Mode=mode("A"), Tune=tune_hz(2500), Decay=decay_ms(80), Width=width_hz(1500),
       ClickMode=ON, FxHiPass=hipass_hz(400), Output=db(-4))
preset(PERC, "Rim Click", Mode=mode("C"), Tune=tune_hz(800), XFreqC=freq_c(9.9), NoiseMix=db(-10),
       Decay=decay_ms(70), Width=width_hz(4000), ClickMode=ON, FxHiPass=hipass_hz(400), Output=db(-4))
preset(PERC, "Conga", kick(200, 4), Decay=decay_ms(420), Width=width_hz(400), NotePitch=1.0,
       NoteVelocity=0.7, Output=db(-3))
preset(PERC, "Wood Block", Mode=mode("B"), Tune=tune_hz(880), XFreqB=freq_b(12), XModB=mod_b(19),
       Decay=decay_ms(120), Width=width_hz(800), ClickMode=ON, NotePitch=1.0, FxHiPass=hipass_hz(200),
       Output=db(0))
preset(PERC, "Metal Tick", Mode=mode("E"), Tune=tune_note(96), XFreqE=freq_e(25), XModE=mod_e(35),
       XFbE=fb_e(30), Decay=decay_ms(90), Width=1.0, ClickMode=ON, FxHiPass=hipass_hz(400),
       FxLow=shelf_db(-10), Output=db(-3))
preset(PERC, "Talking Drum", Mode=mode("D"), Tune=tune_note(52), XFreqD=freq_d(5), XEgD=eg_d(24),
       Decay=decay_ms(500), Width=width_hz(600), NotePitch=1.0, NoteVelocity=0.6, Output=db(-1))

TONES = "Basses and Tones"
preset(TONES, "Sub Bass Pluck", Tune=tune_note(36), Decay=decay_ms(900), Width=width_hz(300),
       NotePitch=1.0, FxHiPass=hipass_hz(20), Output=db(-2.5))
preset(TONES, "Acid Fold Bass", Tune=tune_note(36), Decay=decay_ms(700), Width=width_hz(2500),
       NotePitch=1.0, FxFold=0.35, FxDistort=0.2, FxHiPass=hipass_hz(30), Output=db(-4))
preset(TONES, "FM Growl Bass", Mode=mode("E"), Tune=tune_note(36), XFreqE=freq_e(12), XModE=mod_e(20),
       XFbE=fb_e(25), Decay=decay_ms(800), Width=width_hz(1500), NotePitch=1.0, FxDistort=0.25,
       FxHiPass=hipass_hz(30), Output=db(-4))
preset(TONES, "Overdrive Bass", Mode=mode("C"), Tune=tune_note(36), XFreqC=freq_c(12),
       Decay=decay_ms(1200), Width=width_hz(1500), NotePitch=1.0, FxDistort=0.7, FxHiPass=hipass_hz(30),
       FxLow=shelf_db(3), Output=db(-7.5))
preset(TONES, "Wobble Bass", Tune=tune_note(36), Decay=decay_ms(3000), Width=0.5, NotePitch=1.0,
       MatrixLfoFilter=0.4, LfoSpeed=lfo_hz(3), LfoWaveform=1, FxDistort=0.3, FxFold=0.1,
       FxHiPass=hipass_hz(25), Output=db(-4))
preset(TONES, "FM Metal Keys", Mode=mode("B"), Tune=tune_note(60), XFreqB=freq_b(12), XModB=mod_b(19),
       Decay=decay_ms(1500), Width=width_hz(800), NotePitch=1.0, PolyMode=ON, NoteVelocity=0.8,
       DelayLeft=delay_ms(260), DelayRight=delay_ms(330), DelayFb=feedback_db(-14), DelayMix=0.15,
       Output=db(-5))
preset(TONES, "Glass Bell Tone", Mode=mode("C"), Tune=tune_note(72), XFreqC=freq_c(27.5),
       Decay=decay_ms(3000), Width=width_hz(2000), NotePitch=1.0, PolyMode=ON, NoteVelocity=0.7,
       DelaySync=ON, DelayLeft=delay_note("1/4D"), DelayRight=delay_note("1/4"), DelayFb=feedback_db(-10),
       DelayMix=0.25, DelayHigh=delay_high_hz(5000), Output=db(1))
preset(TONES, "Drone Tone", Mode=mode("C"), Tune=tune_note(48), XFreqC=freq_c(19),
       Decay=decay_ms(8070), Width=width_hz(700), NotePitch=1.0, PolyMode=ON,
       LfoSpeed=lfo_hz(5), LfoDepth=lfo_depth_st(0.15), RetriggerLfo=OFF,
       DelayLeft=delay_ms(350), DelayRight=delay_ms(410), DelayFb=feedback_db(-8), DelayMix=0.3,
       DelayHigh=delay_high_hz(2500), Output=db(-6))

FX = "Noise and Effects"
preset(FX, "Laser Zap", Tune=tune_note(110), SweepRange=sweep_st(44.5), SweepDirection=1,
       Decay=decay_ms(250), Width=width_hz(3000), ClickMode=ON,
       DelayLeft=delay_ms(120), DelayRight=delay_ms(170), DelayFb=feedback_db(-8), DelayMix=0.3,
       Output=db(-6))
preset(FX, "Sweep Up Whoosh", Tune=tune_note(40), SweepRange=sweep_st(44.5), SweepDirection=0,
       SweepSpeed=1.0, NoiseMix=db(0), Decay=decay_ms(4000), Width=width_hz(2500),
       FxHiPass=hipass_hz(100), Output=db(-3))
preset(FX, "Bitcrush Noise Burst", Mode=mode("F"), Tune=tune_note(110), Width=1.0,
       Decay=decay_ms(400, noise=True), ClickMode=ON, FxRedux=redux_hz(3000), FxDistort=0.4,
       FxHiPass=hipass_hz(150), Output=db(-6))
preset(FX, "Radio Static", Mode=mode("F"), Tune=tune_note(95), Width=0.6, Decay=decay_ms(1500, noise=True),
       MatrixLfoFilter=0.5, LfoWaveform=0, LfoSpeed=lfo_hz(7), SampleAndHold=ON, MatrixShFilter=0.3,
       MatrixShPitch=0.0, FxRedux=redux_hz(8000), FxHiPass=hipass_hz(300), FxLow=shelf_db(-10),
       Output=db(6))
preset(FX, "Alarm Siren", Tune=tune_note(84), LfoWaveform=0, LfoSpeed=lfo_hz(4), LfoDepth=lfo_depth_st(3.5),
       Decay=decay_ms(3000), Width=width_hz(2500), FxHiPass=hipass_hz(200), Output=db(-2))
preset(FX, "Robot Blip", Mode=mode("B"), Tune=tune_note(84), XFreqB=freq_b(12), XModB=mod_b(25),
       SampleAndHold=ON, MatrixShPitch=0.5, Decay=decay_ms(150), Width=width_hz(3000), ClickMode=ON,
       FxRedux=redux_hz(12000), Output=db(-3))
preset(FX, "Fuzz Explosion", Mode=mode("F"), Tune=tune_note(50), Width=1.0, Decay=decay_ms(3000, noise=True),
       ClickMode=ON, FxDistort=0.9, FxFold=0.3, FxLow=shelf_db(6),
       DelayLeft=delay_ms(300), DelayRight=delay_ms(380), DelayFb=feedback_db(-10), DelayMix=0.3,
       DelayHigh=delay_high_hz(1200), Output=db(-6))
preset(FX, "Dub Siren", Tune=tune_note(79), LfoWaveform=1, LfoSpeed=lfo_hz(1.2), LfoDepth=lfo_depth_st(7),
       RetriggerLfo=ON, Decay=decay_ms(4000), Width=width_hz(2000),
       DelaySync=ON, DelayLeft=delay_note("1/4D"), DelayRight=delay_note("1/4"), DelayFb=feedback_db(-5),
       DelayMix=0.5, DelayHigh=delay_high_hz(2500), Output=db(-3))

ARP = "Arpeggiated"
# The arpeggiator follows the host tempo; poly lets the steps ring over each other.
# A one-shot of these holds the key for a bar, so their levels are those of
# a bar of the pattern, near the basses and tones they are made of.
ARPS = dict(ArpActive=ON, ArpSync=ON, PolyMode=ON, NotePitch=1.0)
preset(ARP, "Arp Pluck 16ths", ARPS, Tune=tune_note(60), Decay=decay_ms(350), Width=width_hz(2500),
       ArpSpeed=arp_note("1/16"), ArpOct=times(2),
       DelaySync=ON, DelayLeft=delay_note("1/8D"), DelayRight=delay_note("1/8"), DelayFb=feedback_db(-10),
       DelayMix=0.25, Output=db(-6.5))
preset(ARP, "Arp FM Bells", ARPS, Mode=mode("C"), Tune=tune_note(72), XFreqC=freq_c(27.5),
       Decay=decay_ms(1200), Width=width_hz(2000), ArpSpeed=arp_note("1/8"), ArpOct=times(3),
       Output=db(-4.5))
preset(ARP, "Arp Ratchet Kick", ARPS, kick(52, 24), NotePitch=0.0, Decay=decay_ms(300),
       Width=width_hz(1200), ClickMode=ON, ArpSpeed=arp_note("1/32"), ArpRepeat=times(4),
       FxDistort=0.15, FxHiPass=hipass_hz(30), Output=db(-7))
preset(ARP, "Arp Acid Sequence", ARPS, Tune=tune_note(48), Decay=decay_ms(300), Width=0.5,
       SampleAndHold=ON, MatrixShFilter=0.3, MatrixShPitch=0.0, FxFold=0.3, FxDistort=0.2,
       ArpSpeed=arp_note("1/16"), ArpRepeat=times(2), ArpOct=times(2), FxHiPass=hipass_hz(30), Output=db(-10))
preset(ARP, "Arp Random Blips", ARPS, Mode=mode("B"), Tune=tune_note(79), XFreqB=freq_b(12), XModB=mod_b(20),
       SampleAndHold=ON, MatrixShPitch=0.5, Decay=decay_ms(140), Width=width_hz(2500), ClickMode=ON,
       ArpSpeed=arp_note("1/16T"), DelaySync=ON, DelayLeft=delay_note("1/8T"), DelayRight=delay_note("1/4T"),
       DelayFb=feedback_db(-9), DelayMix=0.3, Output=db(-7))
preset(ARP, "Arp Hat Shuffle", ARPS, HAT, NotePitch=0.0, Decay=decay_ms(90, noise=True),
       SampleAndHold=ON, MatrixShDecay=0.15, MatrixShFilter=0.1, MatrixShPitch=0.0,
       ArpSpeed=arp_note("1/16D"), ArpActive=ON, PolyMode=ON, Output=db(-8.5))
preset(ARP, "Arp Octave Bass", ARPS, Tune=tune_note(36), Decay=decay_ms(400), Width=width_hz(900),
       FxDistort=0.2, FxHiPass=hipass_hz(25), ArpSpeed=arp_note("1/8"), ArpRepeat=times(2), ArpOct=times(2),
       PolyMode=OFF, Output=db(-4.5))

# --------------------------------------------------------------------------
# Writing the files exactly as the plug-in saves its state.

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


INTERVAL = f32(0.0001)  # the parameters' step, as the framework holds it


def snap(v):
    """The framework's snapping of a float to the 0.0001 grid, in float arithmetic."""
    v = f32(v)
    q = f32(f32(v / INTERVAL) + 0.5)
    v = f32(INTERVAL * math.floor(q))
    return 0.0 if v <= 0.0 else (1.0 if v >= 1.0 else v)


def stored_value(x):
    """The float the parameter settles on for the table's value x."""
    v = snap(round(clamp01(x), 4))
    for _ in range(8):
        nxt = snap(v)
        if nxt == v:
            return v
        v = nxt
    raise SystemExit(f"value {x} never settles on the parameter grid")


def juce_double_text(value):
    """The text a value-tree property holding this double is written as."""
    if value == int(value):
        return f"{value:.1f}"
    a = abs(value)
    if a < 1.0:
        places = 16 if a >= 0.1 else 17 if a >= 0.01 else 18 if a >= 0.001 else 19 if a >= 0.0001 else 20
    else:
        places = 15
    text = f"{value:.{places}f}"
    head, _, decimals = text.partition(".")
    decimals = decimals.rstrip("0") or "0"
    return head + "." + decimals


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


def preset_xml(name, values):
    params = "".join(
        f'<PARAM id="{pid}" value="{juce_double_text(stored_value(values[pid]))}"/>' for pid in sorted(values))
    return ('<?xml version="1.0" encoding="UTF-8"?> <Quillmere>' + params
            + f"<PresetName>{xml_escape(name)}</PresetName></Quillmere>")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "presets"))
    parser.add_argument("--check", action="store_true", help="report stale or missing files, write nothing")
    args = parser.parse_args()
    root = os.path.normpath(args.out)

    seen = set()
    for group, name, _ in PRESETS:
        if (group, name) in seen:
            raise SystemExit(f"duplicate preset {group}/{name}")
        seen.add((group, name))

    wanted = {os.path.join(root, g, n + ".xml"): preset_xml(n, v).encode("utf-8") for g, n, v in PRESETS}
    stale = []
    for path, data in wanted.items():
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except FileNotFoundError:
            pass
        stale.append(path)
        if not args.check:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    # Files of sounds that left the table.
    extra = []
    if os.path.isdir(root):
        for group in os.listdir(root):
            folder = os.path.join(root, group)
            if not os.path.isdir(folder):
                continue
            for file in os.listdir(folder):
                path = os.path.join(folder, file)
                if file.endswith(".xml") and path not in wanted:
                    extra.append(path)
                    if not args.check:
                        os.remove(path)
            if not args.check and not os.listdir(folder):
                os.rmdir(folder)

    groups = sorted({g for g, _, _ in PRESETS})
    if args.check:
        for path in stale + extra:
            print("stale:", os.path.relpath(path, root))
        return 1 if stale or extra else 0
    print(f"{len(PRESETS)} presets in {len(groups)} groups; {len(stale)} written, {len(extra)} removed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

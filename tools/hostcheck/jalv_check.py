#!/usr/bin/python3
"""Plays the installed LV2 plug-in in a real host (jalv on a JACK server with
the dummy driver): sends a few notes over JACK MIDI and records the plug-in's
output. Exits 0 when the host loaded it and it made sound.

Needs: jackd2, jalv, python3-jack-client, python3-numpy.
"""
import os
import subprocess
import sys
import time

import jack
import numpy

URI = "https://pellowick.com/plugins/quillmere"


def main():
    server = subprocess.Popen(["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "512"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    host = subprocess.Popen(["jalv", "-n", "quillmere", URI], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        client = jack.Client("quillmere-check")
        midi_out = client.midi_outports.register("notes")
        audio_in = [client.inports.register("in_1"), client.inports.register("in_2")]
        recorded = []
        pending = []

        @client.set_process_callback
        def process(frames):
            midi_out.clear_buffer()
            while pending:
                midi_out.write_midi_event(0, pending.pop(0))
            recorded.append(numpy.array([audio_in[0].get_array(), audio_in[1].get_array()]))

        client.activate()
        deadline = time.time() + 10
        ports = []
        while time.time() < deadline:
            ports = client.get_ports("quillmere:")
            if len(ports) >= 3:
                break
            time.sleep(0.2)
        names = [p.name for p in ports]
        print("jalv ports:", ", ".join(names))
        midi_in = [p for p in ports if p.is_midi and p.is_input]
        audio_out = [p for p in ports if p.is_audio and p.is_output]
        if not midi_in or len(audio_out) < 2:
            print("the host did not expose the plug-in's MIDI input and stereo output")
            return 1
        client.connect(midi_out, midi_in[0])
        client.connect(audio_out[0], audio_in[0])
        client.connect(audio_out[1], audio_in[1])
        time.sleep(0.3)
        recorded.clear()
        for note in (36, 38, 36, 42):
            pending.append(bytes([0x90, note, 120]))
            time.sleep(0.25)
        time.sleep(0.5)
        client.deactivate()
        audio = numpy.concatenate(recorded, axis=1) if recorded else numpy.zeros((2, 1))
        peak = float(numpy.max(numpy.abs(audio)))
        rms = float(numpy.sqrt(numpy.mean(audio ** 2)))
        print("recorded %.2f s: peak %.3f, rms %.4f, finite %s"
              % (audio.shape[1] / 48000.0, peak, rms, bool(numpy.all(numpy.isfinite(audio)))))
        return 0 if peak > 0.01 and numpy.all(numpy.isfinite(audio)) else 1
    finally:
        host.terminate()
        try:
            output, _ = host.communicate(timeout=5)
            print("jalv said:", " | ".join(output.strip().splitlines()[-4:]))
        except subprocess.TimeoutExpired:
            host.kill()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())

"""Synthetic voices for training, a supplement to the recorded ones: the game's English subtitle
lines read by espeak-ng in several accents and voice variants. Users try the plug-in on synthetic
speech too, and a network that has only ever heard recorded voices takes its buzzy harmonics for
noise. Only training uses them: every reported figure is on recorded voices."""
import os
import subprocess

# (espeak-ng voice, speaker group); each group also cycles through the variants below
VOICES = [("en-gb", "espeak-en-gb"), ("en-gb-scotland", "espeak-en-gb-scotland"),
          ("en-gb-x-rp", "espeak-en-gb-x-rp"), ("en-gb-x-gbclan", "espeak-en-gb-x-gbclan"),
          ("en-029", "espeak-en-029"), ("en-us", "espeak-en-us")]
VARIANTS = ["", "+m3", "+f2", "+m7", "+f4", "+klatt2", "+f1", "+m1"]
LINES_PER_VOICE = 60


def readable_lines(lines, exclude):
    """The game's subtitle texts of four words or more, sorted by line (the same choice on every
    machine), without the lines of the clips in `exclude`."""
    return [t.replace('\\"', '"') for key, t in sorted(lines.items()) if key not in exclude and len(t.split()) >= 4]


def render(lines, exclude, folder):
    """Renders the lines into `folder`; returns [(wav path, manifest entry)]."""
    texts = readable_lines(lines, exclude)
    os.makedirs(folder, exist_ok=True)
    items = []
    for v, (voice, group) in enumerate(VOICES):
        for k in range(LINES_PER_VOICE):
            # voices read different lines: start each voice at its own offset
            text = texts[(v * 997 + k * (len(texts) // LINES_PER_VOICE)) % len(texts)]
            variant = VARIANTS[(k + v) % len(VARIANTS)]
            speed, pitch = 130 + (k * 7) % 60, 30 + (k * 11) % 40
            name = f"{group}-{k:03d}"
            txt, wav = os.path.join(folder, name + ".txt"), os.path.join(folder, name + ".wav")
            with open(txt, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            # the text is read from a file: nothing in it can become an option
            subprocess.run(["espeak-ng", "-v", voice + variant, "-s", str(speed), "-p", str(pitch), "-w", wav,
                            "-f", txt], check=True, capture_output=True)
            items.append((wav, {"package": "espeak-ng-data", "group": group,
                                "file": f"{voice}{variant} s{speed} p{pitch}: {text[:60]}"}))
    return items

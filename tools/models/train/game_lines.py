"""The spoken lines of the fillets-ng game, read from its own subtitle scripts.

The game's sound folders hold, beside its dialogue, wordless clips filed like lines: ringing
phones, chewing, creature noises, singing and mumbling vikings, lock clicks. Their subtitle text
is empty, so the subtitles tell spoken lines from the rest without listening to anything."""
import glob
import os
import re

# dialogId("line-id", "font", "English text")
_DIALOG = re.compile(r'dialogId\(\s*"([^"\\]*)"\s*,\s*"[^"\\]*"\s*,\s*"((?:[^"\\]|\\.)*)"\s*\)')


def parse_dialogs(text):
    """{line id: English subtitle} of one dialogs_*.lua script."""
    return {m.group(1): m.group(2) for m in _DIALOG.finditer(text)}


def english_lines(script_root):
    """{(level, line id): English subtitle} of every level under the game's script folder."""
    lines = {}
    for path in sorted(glob.glob(os.path.join(script_root, "*", "dialogs_en.lua"))):
        level = os.path.basename(os.path.dirname(path))
        with open(path, encoding="utf-8", errors="replace") as f:
            for line_id, text in parse_dialogs(f.read()).items():
                lines[(level, line_id)] = text
    return lines


def line_key(rel):
    """(level, line id) of the clip at <level>/<lang>/<id>.ogg under the game's sound folder."""
    parts = rel.split("/")
    return parts[0], os.path.splitext(parts[-1])[0]


def spoken(lines, rel):
    """Whether the clip at <level>/<lang>/<id>.ogg is a line with words in its subtitle."""
    text = lines.get(line_key(rel))
    return bool(text and re.search(r"\w", text))

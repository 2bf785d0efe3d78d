"""encodings.py --build DIR: what decoding an encoding Expat does not know costs per character.

Each document holds the same text (paragraphs of a thousand characters) in UTF-8, windows-1252
and Shift_JIS. decode.rexx reads it with whole text runs (one label call per paragraph) and
sums the UTF-8 bytes Expat hands over; every way of decoding must give Python's answer. Under
callgrind each document runs at two sizes, and the difference divided by the characters between
them is the cost per character with start-up, loading and the describing of the encoding taken
out. The ways: Expat's own UTF-8; the package's description from iconv (no handler); and the
program's own unknown-encoding label with a map text, and for Shift_JIS a converter label per
two-byte sequence, as a program had to do before. Also counts iconv_open calls per run: the
converter is opened once per parser and encoding, whatever the size."""
import argparse
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
SIZES = (100, 300)  # paragraphs
PARAGRAPH = 1000  # characters


def alphabet(encoding):
    """Characters of the encoding beyond ASCII, with ASCII letters between them."""
    chars = []
    if encoding == "windows-1252":
        for b in range(0x80, 0x100):
            try:
                c = bytes([b]).decode("cp1252")
            except UnicodeDecodeError:
                continue
            if c.isprintable() and c not in "<&":
                chars.append(c)
    else:  # kana, kanji and half-width katakana: one- and two-byte sequences
        for cp in list(range(0x3041, 0x3094)) + list(range(0x4E00, 0x4F00)) + \
                list(range(0xFF66, 0xFF9E)):
            c = chr(cp)
            try:
                c.encode("shift_jis")
            except UnicodeEncodeError:
                continue
            chars.append(c)
    mixed = []
    for i, c in enumerate(chars):
        mixed += [c, "abcdefghij"[i % 10]]
    return "".join(mixed)


def text(encoding, paragraphs):
    letters = alphabet(encoding)
    lines, at = [], 0
    for _ in range(paragraphs):
        run = "".join(letters[(at + i) % len(letters)] for i in range(PARAGRAPH))
        at += PARAGRAPH
        lines.append(f"<p>{run}</p>\n")
    return "<doc>\n" + "".join(lines) + "</doc>\n"


def write(folder, encoding, paragraphs, declared):
    body = text(encoding, paragraphs)
    codec = "utf-8" if declared == "UTF-8" else {"windows-1252": "cp1252",
                                                 "Shift_JIS": "shift_jis"}[declared]
    path = folder / f"{declared}-{encoding}-{paragraphs}.xml"
    path.write_bytes(f'<?xml version="1.0" encoding="{declared}"?>\n'.encode()
                     + body.encode(codec))
    return path


def table(folder, encoding):
    """The map text and the sequences' characters a program writes for the encoding."""
    codec = "cp1252" if encoding == "windows-1252" else "shift_jis"
    entries, sequences = [], []
    for b in range(256):
        try:
            entries.append(str(ord(bytes([b]).decode(codec))))
            continue
        except UnicodeDecodeError:
            pass
        # A lead byte if some second byte completes it.
        seconds = []
        for t in range(0x40, 0x100):
            try:
                seconds.append((t, bytes([b, t]).decode(codec)))
            except UnicodeDecodeError:
                pass
        if codec == "shift_jis" and seconds:
            entries.append("-2")
            sequences += [f"{b:02X}{t:02X} {ord(c)}" for t, c in seconds if len(c) == 1]
        else:
            entries.append("-1")
    path = folder / f"table-{encoding}.txt"
    path.write_text(" ".join(entries) + "\n" + "\n".join(sequences) + "\n")
    return path


def expected_bytes(encoding, paragraphs):
    body = text(encoding, paragraphs)
    return len(body.encode("utf-8")) - len("<doc>") - len("</doc>") - \
        paragraphs * len("<p></p>") - 1  # the line end after the root is not text


def callgrind(argv, out, env):
    grind = f"{out}.callgrind"
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--compress-strings=no",
                           f"--callgrind-out-file={grind}"] + argv,
                          capture_output=True, text=True, env=env, check=True)
    total, opens, callee = None, 0, None
    for line in open(grind):
        if line.startswith(("summary:", "totals:")):
            total = int(line.split()[1])
        elif line.startswith("cfn="):
            callee = line.split(" ", 1)[1].strip() if " " in line else line[4:].strip()
        elif line.startswith("calls=") and callee in ("iconv_open",):
            opens += int(line[6:].split()[0])
    return total, opens, int(proc.stdout.split()[-1])


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--build", type=pathlib.Path, required=True)
    args = options.parse_args()
    folder = args.build / "documents" / "encodings"
    folder.mkdir(parents=True, exist_ok=True)
    out = args.build / "results"
    out.mkdir(parents=True, exist_ok=True)
    env = {"REGINA_ADDON_DIR": str(args.build), "PATH": "/usr/bin:/bin"}
    lines = []
    for encoding, declared in (("windows-1252", "windows-1252"), ("Shift_JIS", "Shift_JIS")):
        tab = table(folder, encoding)
        ways = [("native", "UTF-8"), ("builtin", declared), ("program", declared)]
        for mode, decl in ways:
            totals = []
            for n in SIZES:
                doc = write(folder, encoding, n, decl)
                argv = ["regina", str(HERE / "decode.rexx"), mode, str(doc), str(tab)]
                total, opens, got = callgrind(argv, out / f"enc-{encoding}-{mode}-{n}", env)
                want = expected_bytes(encoding, n)
                if got != want:
                    sys.exit(f"{encoding} {mode} {n}: {got} bytes of text, Python says {want}")
                totals.append((total, opens))
            chars = (SIZES[1] - SIZES[0]) * PARAGRAPH
            per = (totals[1][0] - totals[0][0]) / chars
            line = (f"encoding={encoding} decoder={mode} ir_per_char={per:.1f} "
                    f"iconv_open={totals[0][1]}/{totals[1][1]} (callgrind, {chars} characters)")
            print(line, flush=True)
            lines.append(line)
    (out / "encodings.txt").write_text("\n".join(lines) + "\n")


main()

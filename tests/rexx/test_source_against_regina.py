"""The package's reading of Rexx source held against Regina itself, on seeded random programs.

For every label of a generated program the package's verdict (callable, or kept in a group and
so refused) must be what `call LABEL` does in the real interpreter: Error 16.3 for a label in a
group, a call otherwise. A verdict of "callable" where Regina answers 16.3 would let
RexxCallBack corrupt the interpreter's memory; the other way round a handler fails needlessly.
Likewise the in-store "holds a clause" check must be what Regina's tokeniser finds: it ends the
process on source without any.

QUILLMARK_SOURCE_CASES sets how many programs each test generates (default 1500) and
QUILLMARK_SOURCE_SEED the seed (default 16); a failure names the seed and the program.
"""

import concurrent.futures
import os
import random
import subprocess

import pytest

import generated_rexx
import wine
from conftest import BUILD_DIR

READER = BUILD_DIR / "tests" / "source_reader"
CASES = int(os.environ.get("QUILLMARK_SOURCE_CASES", "1500"))
SEED = int(os.environ.get("QUILLMARK_SOURCE_SEED", "16"))
WORKERS = 2

pytestmark = [
    pytest.mark.skipif(wine.ENABLED, reason="reads source with the Linux test driver"),
    pytest.mark.skipif(not READER.exists(), reason="source_reader is not built"),
    pytest.mark.regina_only("holds the reader of labels against Regina's own parsing: ooRexx never "
                            "has a label called"),
]


def probed(text, names):
    """The program with a probe of every label name first: `call NAME` inside a SYNTAX trap."""
    distinct = list(dict.fromkeys(names))
    head = "".join(f"call Q__p{i}\n" for i in range(len(distinct))) + "exit\n"
    for i, name in enumerate(distinct):
        head += (f"Q__p{i}:\nsignal on syntax name Q__t{i}\ncall {name}\nsay 'callable {name}'\n"
                 f"return\nQ__t{i}:\nsay 'refused {name}' word(condition('D'), 2)\nreturn\n")
    return head + text


def regina_verdicts(path):
    proc = subprocess.run(["regina", str(path)], capture_output=True, timeout=60)
    verdicts = {}
    for line in proc.stdout.decode("latin-1").splitlines():
        word = line.split()
        if word[0] == "callable" and len(word) == 2:
            verdicts[word[1]] = "callable"
        elif word[0] == "refused" and len(word) == 3 and word[2] == "16.3:":
            verdicts[word[1]] = "grouped"
        else:
            verdicts[word[1] if len(word) > 1 else "?"] = "unexpected: " + line
    return proc.returncode, proc.stderr.decode("latin-1"), verdicts


def reader(mode, paths):
    """What the package reads in each file: {path: [line words...]}."""
    found = {str(p): [] for p in paths}
    for start in range(0, len(paths), 500):
        batch = [str(p) for p in paths[start:start + 500]]
        out = subprocess.run([str(READER), mode] + batch, capture_output=True, check=True,
                             timeout=120).stdout.decode("latin-1")
        for line in out.splitlines():
            path, rest = line.split(" ", 1)
            found[path].append(rest)
    return found


def package_verdicts(lines):
    verdicts = {}
    for line in lines:
        verdict, name = line.split(" ", 1)
        verdicts.setdefault(name, verdict)  # the first label of a name counts
    return verdicts


def test_label_verdicts_agree_with_call_in_regina(tmp_path):
    rng = random.Random(SEED)
    programs = []
    for n in range(CASES):
        text, names = generated_rexx.program(rng)
        if not names:
            continue
        path = tmp_path / f"p{n}.rexx"
        path.write_bytes(probed(text, names).encode("latin-1"))
        programs.append((path, names))
    ours = reader("labels", [p for p, _ in programs])
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        theirs = list(pool.map(lambda program: regina_verdicts(program[0]), programs))
    disagreements = []
    for (path, names), (code, errors, verdicts) in zip(programs, theirs):
        assert code == 0 and not errors, (SEED, path.read_text("latin-1"), errors)
        mine = package_verdicts(ours[str(path)])
        for name in dict.fromkeys(names):
            if mine.get(name) != verdicts.get(name):
                disagreements.append((name, mine.get(name), verdicts.get(name),
                                      path.read_text("latin-1")))
    assert disagreements == [], (SEED, len(programs), disagreements[:3])


def test_in_store_clause_check_agrees_with_reginas_tokeniser(tmp_path):
    rng = random.Random(SEED)
    paths = []
    for n in range(CASES):
        path = tmp_path / f"s{n}.rexx"
        path.write_bytes(generated_rexx.noise(rng).encode("latin-1"))
        paths.append(path)
    ours = reader("clause", paths)

    def tokenised(path):
        # Under the sanitizers, Regina's own crash must still end the process by its signal.
        proc = subprocess.run([str(READER), "run", str(path)], capture_output=True, timeout=60,
                              env=dict(os.environ, ASAN_OPTIONS="handle_segv=0:detect_leaks=0"))
        # Regina ends the process when it finds nothing; it reports anything else it refuses.
        return "none" if proc.returncode < 0 or proc.returncode == 139 else "clause"

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        theirs = list(pool.map(tokenised, paths))
    disagreements = [(p.read_bytes(), ours[str(p)], t) for p, t in zip(paths, theirs)
                     if ours[str(p)] != [t]]
    assert disagreements == [], (SEED, disagreements[:5])

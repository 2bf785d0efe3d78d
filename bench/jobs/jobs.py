"""jobs.py [--rounds N] [--large] [--callgrind]: whole jobs, as users run them, with Quillmark
and with other languages' Expat bindings side by side (run it through `bench/run jobs`, which
builds the package and sets REGINA_ADDON_DIR).

  sum  the sum of <qty> over a generated document of 500 000 records (about 50 MB)
  rss  a CSV line (title, link, description) per item of a generated RSS feed of 50 000 items
  every  a trivial handler on every start tag, end tag and text of the sum job's document

Each tool runs each job in every round (the order of the tools turning from round to round), as
a whole process: its processor time (user + system) and peak resident memory come from the
kernel's accounting of the child (wait4), start-up included. Every tool's output must be the
same bytes as every other's, or the bench fails. Prints per job and tool
    job=sum tool=quillmark cpu_s=... peak_kb=...
from the fastest round (peak_kb: the largest of the rounds), then per job
    job=sum ratio_to_pyexpat=...
(Quillmark's processor time over pyexpat's). --large also runs the sum job once per tool on a
document of 5 000 000 records (about 500 MB) and prints the growth of peak memory. --callgrind
counts instructions per record and per event (the difference between two document sizes, which
removes start-up), reproducible where timings are not."""
import argparse
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
JOBS = ROOT / "bench" / "jobs"
TOOLS = ("quillmark", "pyexpat", "xmlparser", "lxp")
COMMANDS = {
    "quillmark": ("regina", "{job}.rexx"),
    "pyexpat": ("/usr/bin/python3", "{job}_pyexpat.py"),
    "xmlparser": ("/usr/bin/perl", "{job}_xmlparser.pl"),
    "lxp": ("/usr/bin/lua5.4", "{job}_lxp.lua"),
}
# job -> (gendoc kind, size); the sizes of the timed documents
DOCUMENTS = {"sum": ("sum", 500_000), "rss": ("rss", 50_000), "every": ("sum", 500_000)}


def command(tool, job, document):
    interpreter, program = COMMANDS[tool]
    return [interpreter, str(JOBS / program.format(job=job)), str(document)]


def document(docs, kind, size):
    path = docs / f"{kind}-{size}.xml"
    if not path.exists() or path.stat().st_size == 0:
        subprocess.run([sys.executable, str(ROOT / "bench" / "gendoc.py"), kind, str(size),
                        str(path)], check=True)
    return path


def run(argv, output):
    """Runs argv with standard output into the file output; (cpu seconds, peak kB).

    The peak comes from GNU time, a small process between: Linux keeps the peak of the memory a
    process had before execve, and a child forked straight from this script would carry the
    script's own peak."""
    peak = output.with_suffix(".peak")
    with open(output, "wb") as out:
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(peak)] + argv,
                                 stdout=out)
        _, status, usage = os.wait4(child.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(argv)} failed with status {code}")
    return usage.ru_utime + usage.ru_stime, int(peak.read_text().split()[-1])


def same_answer(job, outputs):
    """Fails the bench unless every tool wrote the same bytes."""
    first = outputs[TOOLS[0]].read_bytes()
    if not first:
        sys.exit(f"job={job}: {TOOLS[0]} wrote nothing")
    for tool in TOOLS[1:]:
        if outputs[tool].read_bytes() != first:
            sys.exit(f"job={job}: {tool}'s answer ({outputs[tool]}) differs from "
                     f"{TOOLS[0]}'s ({outputs[TOOLS[0]]})")


def timed(docs, out, rounds, say):
    cpu = {}   # (job, tool) -> [seconds per round]
    peak = {}  # (job, tool) -> [kB per round]
    for r in range(rounds):
        order = TOOLS[r % len(TOOLS):] + TOOLS[:r % len(TOOLS)]
        for job, (kind, size) in DOCUMENTS.items():
            doc = document(docs, kind, size)
            outputs = {t: out / f"job-{job}-{t}.out" for t in TOOLS}
            for tool in order:
                seconds, kb = run(command(tool, job, doc), outputs[tool])
                cpu.setdefault((job, tool), []).append(seconds)
                peak.setdefault((job, tool), []).append(kb)
                say(f"# round={r + 1} job={job} tool={tool} cpu_s={seconds:.3f} peak_kb={kb}")
            same_answer(job, outputs)
    return cpu, peak


def large(docs, out, peak, say):
    kind, size = DOCUMENTS["sum"]
    doc = document(docs, kind, size * 10)
    outputs = {t: out / f"job-sum-large-{t}.out" for t in TOOLS}
    for tool in TOOLS:
        seconds, kb = run(command(tool, "sum", doc), outputs[tool])
        say(f"job=sum-large tool={tool} cpu_s={seconds:.3f} peak_kb={kb}")
        small = max(peak[("sum", tool)])
        say(f"job=sum tool={tool} peak_kb_50MB={small} peak_kb_500MB={kb} "
            f"growth_kb={kb - small}")
    same_answer("sum-large", outputs)


def callgrind_total(path):
    for line in open(path):
        if line.startswith(("summary:", "totals:")):
            return int(line.split()[1])
    raise ValueError(f"no total in {path}")


def events_in(build, doc):
    """Start, end and character-data events of doc as Expat reports them in 64 KiB pieces."""
    line = subprocess.run([str(build / "bench" / "expat_loop"), "count", str(doc)], check=True,
                          capture_output=True, text=True).stdout
    return int(line.split()[3])


def callgrind(build, docs, out, say):
    # Two sizes of each job's document: the difference removes start-up and loading.
    sizes = {"sum": (10_000, 30_000), "rss": (2_000, 6_000), "every": (10_000, 30_000)}
    for job, (small, big) in sizes.items():
        kind = DOCUMENTS[job][0]
        docs_ = [document(docs, kind, n) for n in (small, big)]
        events = events_in(build, docs_[1]) - events_in(build, docs_[0])
        for tool in TOOLS:
            total = []
            for n, doc in zip((small, big), docs_):
                grind = out / f"callgrind.job-{job}-{tool}-{n}"
                argv = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={grind}"]
                subprocess.run(argv + command(tool, job, doc), check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                total.append(callgrind_total(grind))
            ir = total[1] - total[0]
            unit = "record" if job == "sum" else "item"
            say(f"job={job} tool={tool} ir_per_{unit}={ir / (big - small):.0f} "
                f"ir_per_event={ir / events:.0f} (callgrind, {big - small} {unit}s, "
                f"{events} events)")


def chart(cpu, peak, path):
    try:
        import matplotlib
    except ImportError:
        print(f"matplotlib is missing: {path} not drawn", file=sys.stderr)
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    jobs = list(DOCUMENTS)
    colours = {"quillmark": "#b8860b", "pyexpat": "#3776ab", "xmlparser": "#6a5acd",
               "lxp": "#2e8b57"}
    fig, axes = plt.subplots(1, 2, figsize=(12, 4))
    width = 0.2
    for i, tool in enumerate(TOOLS):
        xs = [j + (i - 1.5) * width for j in range(len(jobs))]
        for ax, values, fmt in ((axes[0], [min(cpu[(job, tool)]) for job in jobs], "{:.2f}"),
                                (axes[1], [max(peak[(job, tool)]) / 1024 for job in jobs],
                                 "{:.1f}")):
            bars = ax.bar(xs, values, width, label=tool, color=colours[tool])
            ax.bar_label(bars, [fmt.format(v) for v in values], fontsize=7, padding=1)
    labels = {"sum": "sum: 500 000 records\n(52 MB)", "rss": "RSS to CSV: 50 000 items\n(12 MB)",
              "every": "a handler on every event\n(the sum's 52 MB)"}
    labels = [labels[job] for job in jobs]
    for ax, title in ((axes[0], "processor seconds (fastest of the rounds)"),
                      (axes[1], "peak resident memory, MiB")):
        ax.set_xticks(range(len(jobs)), labels)
        ax.set_title(title, fontsize=10)
        ax.spines[["top", "right"]].set_visible(False)
    axes[0].legend(frameon=False, fontsize=8)
    fig.suptitle("Whole jobs: Quillmark (Rexx) beside pyexpat, XML::Parser and lxp",
                 fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main():
    options = argparse.ArgumentParser(description="whole jobs beside other Expat bindings")
    options.add_argument("--rounds", type=int, default=3)
    options.add_argument("--large", action="store_true", help="also the 500 MB sum document")
    options.add_argument("--callgrind", action="store_true",
                         help="also instructions per record and event, under callgrind")
    options.add_argument("--build", type=pathlib.Path, default=ROOT / "build-bench")
    options.add_argument("--chart", type=pathlib.Path, default=ROOT / "docs" / "jobs.png")
    args = options.parse_args()
    if args.rounds < 1:
        options.error("--rounds must be at least 1")
    out = args.build / "results"
    docs = args.build / "documents"
    out.mkdir(parents=True, exist_ok=True)
    docs.mkdir(parents=True, exist_ok=True)
    lines = []

    def say(text):
        if not text.startswith("#"):
            print(text, flush=True)
        lines.append(text)

    for kind, size in DOCUMENTS.values():
        doc = document(docs, kind, size)
        subprocess.run(["cat", str(doc)], stdout=subprocess.DEVNULL, check=True)  # cached
    say(f"# load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    began = time.monotonic()
    cpu, peak = timed(docs, out, args.rounds, say)
    for job in DOCUMENTS:
        for tool in TOOLS:
            say(f"job={job} tool={tool} cpu_s={min(cpu[(job, tool)]):.3f} "
                f"peak_kb={max(peak[(job, tool)])}")
        ratio = min(cpu[(job, "quillmark")]) / min(cpu[(job, "pyexpat")])
        say(f"job={job} ratio_to_pyexpat={ratio:.2f}")
    say(f"# {args.rounds} rounds in {time.monotonic() - began:.0f} s; load average after: "
        f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    if args.large:
        large(docs, out, peak, say)
    if args.callgrind:
        callgrind(args.build, docs, out, say)
    (out / "jobs.txt").write_text("\n".join(lines) + "\n")
    chart(cpu, peak, args.chart)


main()

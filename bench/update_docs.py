#!/usr/bin/env python3
"""Writes the figures of one benchmark run into the documentation.

Usage:
  update_docs.py --run [--repetitions R] [--cpu LIST] [--min-time S] [--filter REGEX]
                 [--build DIR] [--out DIR]
  update_docs.py [--bench BENCH.json] [--peer PEER.json]
  common:        [--readme FILE] [--performance FILE] [--svg FILE] [--root DIR]

With --run, the script runs ga_bench and ga_peer_bench of one release build
(--build, default build/peer: the peer preset builds both) itself: R repetitions (default 5) of every benchmark,
the repetitions of all shuffled together, pinned to the cores of --cpu
(default 12) with taskset when the machine has it, and writes their JSON
files to --out (default build/docs-run). Otherwise it reads the JSON files
given, as those programs write them with --benchmark_out_format=json and
repetitions (aggregates only or not); either may be left out, and then
the tables it would fill are left as they are.

It then replaces what stands between the marker comments
  <!-- bench:begin --> ... <!-- bench:end -->   the ga_bench targets
  <!-- peer:begin --> ... <!-- peer:end -->     the targets against OCAF
in the README (--readme, default README.md) and in doc/performance.md
(--performance; there the peer block also has the figures behind the
targets), each block opening with a line on the run: its date, the
machine, the number of runs and their spread. From the peer run it draws
time per value against N, log-log, the component beside OCAF for add,
lookup, save, restore and copy, as SVG (--svg, default
doc/performance.svg). Paths are relative to --root (default: the checkout
that holds this script). Exit status 0 when the files were written, 1 when a
file lacks its markers or a run fails, 2 for a bad command line or an
unreadable JSON file.
"""

import argparse
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report as bench_report  # noqa: E402


def _load_peer_report():
    """bench/peer/report.py, under a name of its own (bench/report.py is
    `report` already)."""
    import runpy
    import types
    names = runpy.run_path(os.path.join(HERE, "peer", "report.py"), run_name="peer_report")
    return types.SimpleNamespace(**names)


peer_report = _load_peer_report()


class Run:
    """One JSON file: its results (the fastest of the repetitions, as the
    reports read them) and what the doc says of the run."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        self.results = bench_report.Results(document)
        self.context = document.get("context", {})
        entries = document.get("benchmarks", [])
        self.repetitions = max([int(e.get("repetitions", 1)) for e in entries] or [1])
        # The spread of each row's repeated runs: its coefficient of
        # variation, given by the file or worked out from the runs.
        self.spreads = {}
        by_row = {}
        for e in entries:
            if e.get("error_occurred"):
                continue
            row = "/".join(p for p in e.get("run_name", e["name"]).split("/")
                           if not bench_report.SUFFIX.match(p))
            if e.get("aggregate_name") == "cv":
                self.spreads[row] = float(e["real_time"])
            elif e.get("run_type", "iteration") == "iteration":
                by_row.setdefault(row, []).append(float(e["real_time"]))
        for row, times in by_row.items():
            if row not in self.spreads and len(times) > 1 and statistics.mean(times) > 0:
                self.spreads[row] = statistics.stdev(times) / statistics.mean(times)

    def when(self):
        date = str(self.context.get("date", "?"))
        match = re.match(r"(\d{4}-\d\d-\d\d)T(\d\d:\d\d)", date)
        return f"{match.group(1)} at {match.group(2)}" if match else date

    def line(self, program):
        c = self.context
        when = self.when()
        machine = c.get("cpu_model") or c.get("host_name", "?")
        where = f"{machine}, {c.get('num_cpus', '?')} cores at {c.get('mhz_per_cpu', '?')} MHz"
        if c.get("pinned_to"):
            where += f", run on core {c['pinned_to']}"
        commit = f", commit `{c['commit']}`" if c.get("commit") else ""
        if self.repetitions > 1:
            runs = (f"each figure the fastest of {self.repetitions} runs, the runs of all "
                    "benchmarks shuffled together")
        else:
            runs = "single runs"
        spread = ""
        if self.spreads:
            values = sorted(self.spreads.values())
            worst = max(self.spreads, key=self.spreads.get)
            spread = (f"; spread of the runs (coefficient of variation of a row's times): "
                      f"median {100 * statistics.median(values):.1f}%, widest "
                      f"{100 * values[-1]:.0f}% (`{worst}`)")
        return (f"{program}, run of {when} ({where}; build "
                f"{c.get('ga_build_type', '?')}{commit}); {runs}{spread}.")


# The blocks: marker name -> what a file's block holds.
def bench_block(run):
    return "\n".join([run.line("`ga_bench`"), "", bench_report.summary(run.results)])


def peer_block(run, with_figures):
    parts = [run.line("`ga_peer_bench`"), "", peer_report.targets_table(run.results), "",
             peer_report.NOTE]
    if with_figures:
        parts += ["", peer_report.figures_table(run.results)]
    return "\n".join(parts)


def replace_block(text, name, content):
    """text with the block `name` replaced; None when its markers are not
    there, each once on a line of its own, begin before end."""
    begin = re.compile(rf"^<!-- {name}:begin -->$", re.M)
    end = re.compile(rf"^<!-- {name}:end -->$", re.M)
    begins, ends = list(begin.finditer(text)), list(end.finditer(text))
    if len(begins) != 1 or len(ends) != 1 or begins[0].end() > ends[0].start():
        return None
    return f"{text[:begins[0].end()]}\n{content}\n{text[ends[0].start():]}"


def rewrite(path, blocks):
    """Replaces each (name, content) block of the file; False (after a
    message) when one of them has no markers."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for name, content in blocks:
        changed = replace_block(text, name, content)
        if changed is None:
            print(f"update_docs.py: {path} has no single pair of <!-- {name}:begin/end --> "
                  "markers", file=sys.stderr)
            return False
        text = changed
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return True


# The picture: one panel per operation, time per value against N, log-log.
COMPONENT = ("ATTRIB_GEN_INTEGER", "NAMED_INT_ATTRIB")
COLOURS = {"ATTRIB_GEN_INTEGER": "#1f5fa8", "NAMED_INT_ATTRIB": "#2a9d3a",
           "named_data": "#c8321e", "labels": "#e08a00", "unordered_map": "#6e6e6e"}
SUBJECTS = (("ATTRIB_GEN_INTEGER", "component, ATTRIB_GEN_INTEGER"),
            ("NAMED_INT_ATTRIB", "component, NAMED_INT_ATTRIB"),
            ("named_data", "OCAF, TDataStd_NamedData"),
            ("labels", "OCAF, a label per value"),
            ("unordered_map", "std::unordered_map"))


def panel_series():
    """(title, [(family, subject, dashed)]): dashed lines are the text
    formats (the component's text, OCAF's XML)."""
    ga = [f"peer/ga/{c}" for c in COMPONENT]
    ocaf = [f"peer/ocaf/{f}" for f in ("named_data", "labels")]

    def subject(family):
        return family.rsplit("/", 1)[1]

    def same(families, op, dashed=False):
        return [(f"{f}/{op}", subject(f), dashed) for f in families]

    return [
        ("add", same(ga + ocaf, "add")),
        ("lookup, hit", same(ga + ocaf[:1], "lookup_hit")
         + [("peer/baseline/unordered_map/lookup_hit", "unordered_map", False)]),
        ("save", same(ga, "save_binary") + same(ga, "save", True) + same(ocaf, "save_binary")
         + same(ocaf, "save_xml", True)),
        ("restore", same(ga, "restore_binary") + same(ga, "restore", True)
         + same(ocaf, "restore_binary") + same(ocaf, "restore_xml", True)),
        ("copy", same(ga + ocaf, "copy")),
    ]


def decades(low, high):
    return list(range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1))


def tick_label(exponent, unit=""):
    value = 10.0 ** exponent
    if unit == "ns":
        for scale, name in ((1e6, "ms"), (1e3, "µs"), (1, "ns")):
            if value >= scale:
                return f"{value / scale:g} {name}"
        return f"{value:g} ns"
    return f"1e{exponent}"


def draw(run, path):
    """Writes the SVG; returns the families it drew a line for."""
    r = run.results
    sizes = peer_report.SIZES
    panels = panel_series()
    width, height = 330, 250
    left, right, top, bottom = 62, 12, 30, 42
    columns = 3
    rows = math.ceil((len(panels) + 1) / columns)
    total_w, total_h = columns * width, rows * height + 30
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{total_w}" height="{total_h}" '
           f'viewBox="0 0 {total_w} {total_h}" font-family="sans-serif" font-size="11">',
           f'<rect width="{total_w}" height="{total_h}" fill="white"/>',
           f'<text x="{total_w / 2}" y="18" text-anchor="middle" font-size="14">'
           f'{escape(f"Time per value against N: the component beside OCAF, {run.when()}")}'
           '</text>']
    drawn = []
    xs = [math.log10(n) for n in sizes]
    for index, (title, series) in enumerate(panels):
        ox = (index % columns) * width
        oy = 30 + (index // columns) * height
        plot_w, plot_h = width - left - right, height - top - bottom
        values = [v for fam, _, _ in series for n in sizes
                  for v in [r.ns(fam, n, "per_value")] if v is not None and v > 0]
        out.append(f'<g class="panel" data-panel="{escape(title)}" '
                   f'transform="translate({ox},{oy})">')
        out.append(f'<text x="{left + plot_w / 2}" y="16" text-anchor="middle" '
                   f'font-size="13" font-weight="bold">{escape(title)}</text>')
        out.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" '
                   'fill="none" stroke="#333"/>')
        lo, hi = (min(values), max(values)) if values else (1.0, 10.0)
        ys = decades(lo, hi)
        if len(ys) < 2:
            ys = [ys[0], ys[0] + 1]
        y_lo, y_hi = ys[0], ys[-1]

        def px(x):
            return left + (x - xs[0]) / (xs[-1] - xs[0]) * plot_w

        def py(y):
            return top + plot_h - (y - y_lo) / (y_hi - y_lo) * plot_h

        for x, n in zip(xs, sizes):
            out.append(f'<line x1="{px(x):.1f}" y1="{top + plot_h}" x2="{px(x):.1f}" '
                       f'y2="{top + plot_h + 4}" stroke="#333"/>')
            out.append(f'<line x1="{px(x):.1f}" y1="{top}" x2="{px(x):.1f}" '
                       f'y2="{top + plot_h}" stroke="#ddd"/>')
            out.append(f'<text x="{px(x):.1f}" y="{top + plot_h + 16}" '
                       f'text-anchor="middle">{tick_label(round(x))}</text>')
        for y in ys:
            out.append(f'<line x1="{left - 4}" y1="{py(y):.1f}" x2="{left}" y2="{py(y):.1f}" '
                       'stroke="#333"/>')
            out.append(f'<line x1="{left}" y1="{py(y):.1f}" x2="{left + plot_w}" '
                       f'y2="{py(y):.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{left - 6}" y="{py(y) + 4:.1f}" text-anchor="end">'
                       f'{escape(tick_label(y, "ns"))}</text>')
        out.append(f'<text x="{left + plot_w / 2}" y="{height - 8}" text-anchor="middle">'
                   'N, values on the object</text>')
        out.append(f'<text transform="translate(14,{top + plot_h / 2}) rotate(-90)" '
                   'text-anchor="middle">time per value</text>')
        drew_any = False
        for family, subject, dashed in series:
            points = [(px(x), py(math.log10(v))) for x, n in zip(xs, sizes)
                      for v in [r.ns(family, n, "per_value")] if v is not None and v > 0]
            if not points:
                continue
            drawn.append(family)
            drew_any = True
            colour = COLOURS[subject]
            dash = ' stroke-dasharray="6 3"' if dashed else ""
            out.append(f'<g class="series" data-series="{escape(family)}">'
                       f'<title>{escape(family)}</title>')
            out.append(f'<polyline fill="none" stroke="{colour}" stroke-width="2"{dash} '
                       'points="' + " ".join(f"{x:.1f},{y:.1f}" for x, y in points) + '"/>')
            for x, y in points:
                out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>')
            out.append("</g>")
        if not drew_any:
            out.append(f'<text x="{left + plot_w / 2}" y="{top + plot_h / 2}" '
                       'text-anchor="middle" fill="#666">not in this run</text>')
        out.append("</g>")
    # The legend fills the cell after the last panel.
    index = len(panels)
    ox, oy = (index % columns) * width + 20, 30 + (index // columns) * height + 30
    out.append(f'<g class="legend" transform="translate({ox},{oy})">')
    for i, (subject, label) in enumerate(SUBJECTS):
        y = i * 20
        out.append(f'<line x1="0" y1="{y}" x2="28" y2="{y}" stroke="{COLOURS[subject]}" '
                   'stroke-width="2"/>')
        out.append(f'<circle cx="14" cy="{y}" r="3" fill="{COLOURS[subject]}"/>')
        out.append(f'<text x="36" y="{y + 4}">{escape(label)}</text>')
    for i, (dash, label) in enumerate(((False, "solid: binary format (save, restore)"),
                                       (True, "dashed: text (the component), XML (OCAF)"))):
        y = (len(SUBJECTS) + i) * 20 + 10
        extra = ' stroke-dasharray="6 3"' if dash else ""
        out.append(f'<line x1="0" y1="{y}" x2="28" y2="{y}" stroke="#333" '
                   f'stroke-width="2"{extra}/>')
        out.append(f'<text x="36" y="{y + 4}">{escape(label)}</text>')
    out.append(f'<text x="0" y="{(len(SUBJECTS) + 2) * 20 + 14}">the fastest of '
               f'{run.repetitions} runs; a row that did not run has no line</text>')
    out.append("</g>")
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return drawn


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return re.sub(r"[,=]", " ", line.split(":", 1)[1]).strip()
    except OSError:
        pass
    return None


def commit_of(root):
    try:
        return subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None


def run_program(program, out_path, args, root):
    """Runs one benchmark program into out_path; False when it fails."""
    if not os.path.exists(program):
        print(f"update_docs.py: {program} is not built", file=sys.stderr)
        return False
    context = {"cpu_model": cpu_model(), "commit": commit_of(root)}
    command = []
    if shutil.which("taskset") and args.cpu:
        command = ["taskset", "-c", args.cpu]
        context["pinned_to"] = args.cpu
    command += [program, f"--benchmark_repetitions={args.repetitions}",
                "--benchmark_report_aggregates_only=true",
                "--benchmark_enable_random_interleaving=true",
                f"--benchmark_out={out_path}", "--benchmark_out_format=json",
                "--benchmark_context=" + ",".join(f"{k}={v}" for k, v in context.items() if v)]
    if args.min_time:
        command.append(f"--benchmark_min_time={args.min_time}")
    if args.filter:
        command.append(f"--benchmark_filter={args.filter}")
    print("update_docs.py: running " + " ".join(command), file=sys.stderr)
    return subprocess.run(command, stdout=subprocess.DEVNULL).returncode == 0


def main(argv):
    parser = argparse.ArgumentParser(usage=argparse.SUPPRESS, description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", action="store_true")
    parser.add_argument("--bench")
    parser.add_argument("--peer")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--cpu", default="12")
    parser.add_argument("--min-time")
    parser.add_argument("--filter")
    parser.add_argument("--build", default="build/peer")
    parser.add_argument("--out", default="build/docs-run")
    parser.add_argument("--root", default=os.path.dirname(HERE))
    parser.add_argument("--readme", default="README.md")
    parser.add_argument("--performance", default="doc/performance.md")
    parser.add_argument("--svg", default="doc/performance.svg")
    try:
        args = parser.parse_args(argv[1:])
    except SystemExit:
        return 2
    at = lambda p: p if os.path.isabs(p) else os.path.join(args.root, p)  # noqa: E731
    if args.run:
        os.makedirs(at(args.out), exist_ok=True)
        args.bench = os.path.join(at(args.out), "benchmarks.json")
        args.peer = os.path.join(at(args.out), "peer.json")
        for program, path in ((os.path.join(at(args.build), "bin", "ga_bench"), args.bench),
                              (os.path.join(at(args.build), "bin", "ga_peer_bench"),
                               args.peer)):
            if not run_program(program, path, args, args.root):
                return 1
    if not args.bench and not args.peer:
        print("update_docs.py: give --run, or --bench and/or --peer", file=sys.stderr)
        return 2
    runs = {}
    for name, path in (("bench", args.bench), ("peer", args.peer)):
        if path:
            try:
                runs[name] = Run(path)
            except (OSError, ValueError, KeyError) as e:
                print(f"update_docs.py: cannot read {path}: {e}", file=sys.stderr)
                return 2
    readme, performance = [], []
    if "bench" in runs:
        readme.append(("bench", bench_block(runs["bench"])))
        performance.append(("bench", bench_block(runs["bench"])))
    if "peer" in runs:
        readme.append(("peer", peer_block(runs["peer"], False)))
        performance.append(("peer", peer_block(runs["peer"], True)))
    if not (rewrite(at(args.readme), readme) and rewrite(at(args.performance), performance)):
        return 1
    if "peer" in runs:
        drawn = draw(runs["peer"], at(args.svg))
        print(f"update_docs.py: drew {len(drawn)} series into {args.svg}", file=sys.stderr)
    print(f"update_docs.py: wrote {args.readme} and {args.performance}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

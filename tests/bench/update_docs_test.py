#!/usr/bin/env python3
"""Runs bench/update_docs.py on the sample runs beside this file (a brief
real run of a few rows of ga_bench and ga_peer_bench) and checks what it
writes: the blocks between the markers replaced and the text around them
kept, the figures those of the sample, a row the sample lacks shown as
"-", the picture well-formed SVG with a line for each row of the sample
and none for the others, and the exit statuses of a file without markers
and of an unreadable run.

Usage: update_docs_test.py PATH/TO/bench/update_docs.py
"""

import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE_BENCH = os.path.join(HERE, "sample_bench.json")
SAMPLE_PEER = os.path.join(HERE, "sample_peer.json")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)


def fastest(path, family, n):
    """The sample's "min" per_value of family/n, in ns."""
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)["benchmarks"]
    for e in entries:
        if e.get("aggregate_name") == "min" and e["run_name"].startswith(f"{family}/{n}/"):
            return e["per_value"] * 1e9
    raise AssertionError(f"{family}/{n} is not in the sample")


def shown(value, digits=2):
    """A figure as the reports print it."""
    return f"{value:.0f}" if abs(value) >= 100 else f"{value:.{digits}f}"


def row(text, label):
    """The cells of the table row whose first cell is `label`."""
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells and cells[0] == label:
            return cells[1:]
    return None


def run(script, *args):
    return subprocess.run([sys.executable, script, *args], capture_output=True, text=True)


def main(argv):
    script = os.path.abspath(argv[1])
    with tempfile.TemporaryDirectory() as root:
        readme = os.path.join(root, "README.md")
        performance = os.path.join(root, "performance.md")
        before = "# Title\n\nText before.\n\n"
        after = "\n\nText after.\n"
        with open(readme, "w", encoding="utf-8") as f:
            f.write(before + "<!-- bench:begin -->\nold bench\n<!-- bench:end -->\n\n"
                    "<!-- peer:begin -->\nold peer\n<!-- peer:end -->" + after)
        with open(performance, "w", encoding="utf-8") as f:
            f.write(before + "<!-- peer:begin -->\nold peer\n<!-- peer:end -->\n\n"
                    "<!-- bench:begin -->\n<!-- bench:end -->" + after)
        result = run(script, "--root", root, "--bench", SAMPLE_BENCH, "--peer", SAMPLE_PEER,
                     "--readme", "README.md", "--performance", "performance.md",
                     "--svg", "performance.svg")
        check(result.returncode == 0, f"the script exits 0: {result.returncode} {result.stderr}")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        with open(performance, encoding="utf-8") as f:
            doc = f.read()
        for name, content in (("README", text), ("performance", doc)):
            check("old bench" not in content and "old peer" not in content,
                  f"{name}: the old blocks are gone")
            check(content.startswith(before) and content.endswith(after),
                  f"{name}: the text around the blocks is kept")
            check(content.count("<!-- peer:begin -->") == 1 and
                  content.count("<!-- bench:end -->") == 1, f"{name}: the markers stay")
            check("run of " in content and "fastest of 2 runs" in content,
                  f"{name}: the line on the run tells its date and number of runs")

        # The ratio of the sample's own figures, in the targets table.
        ratio = (fastest(SAMPLE_PEER, "peer/ga/NAMED_INT_ATTRIB/add", 10000) /
                 fastest(SAMPLE_PEER, "peer/ocaf/named_data/add", 10000))
        cells = row(text, "NAMED_INT_ATTRIB: add / OCAF add")
        check(cells is not None and cells[1] == shown(ratio),
              f"the add ratio at 1e4 is the sample's {shown(ratio)}: {cells}")
        # No 1e5 in the sample: the judged sizes are missing, so "met" is "-".
        check(cells is not None and cells[2] == "-" and cells[-1] == "-",
              f"a size the sample lacks shows '-': {cells}")
        # A row the sample does not hold at all.
        cells = row(text, "ATTRIB_GEN_INTEGER: binary save / OCAF binary save")
        check(cells is not None and cells[:4] == ["-"] * 4 and cells[-1] == "-",
              f"a missing row shows '-': {cells}")
        # The figures table is in the performance page only.
        cells = row(doc, "peer/baseline/unordered_map/lookup_hit")
        expected = fastest(SAMPLE_PEER, "peer/baseline/unordered_map/lookup_hit", 1000)
        check(cells is not None and cells[0] == shown(expected, 1),
              f"the figures table has the sample's hash map lookup: {cells}")
        check(row(text, "peer/baseline/unordered_map/lookup_hit") is None,
              "the README leaves the figures table out")
        check(row(doc, "lookup by name on one chain, every name once: time / hash map (worst lookup)")
              is not None, "the ga_bench targets are in the performance page")

        svg = os.path.join(root, "performance.svg")
        try:
            tree = ET.parse(svg)
        except (OSError, ET.ParseError) as e:
            tree = None
            check(False, f"the picture is well-formed XML: {e}")
        if tree is not None:
            ns = "{http://www.w3.org/2000/svg}"
            check(tree.getroot().tag == f"{ns}svg", "the picture is SVG")
            series = {g.get("data-series") for g in tree.iter(f"{ns}g")
                      if g.get("class") == "series"}
            wanted = {"peer/ga/NAMED_INT_ATTRIB/add", "peer/ocaf/named_data/add",
                      "peer/ga/NAMED_INT_ATTRIB/lookup_hit", "peer/ocaf/named_data/lookup_hit",
                      "peer/baseline/unordered_map/lookup_hit"}
            check(series == wanted, f"the picture draws the sample's rows alone: {series}")
            panels = {g.get("data-panel") for g in tree.iter(f"{ns}g")
                      if g.get("class") == "panel"}
            check(panels == {"add", "lookup, hit", "save", "restore", "copy"},
                  f"the picture has a panel per operation: {panels}")
            for g in tree.iter(f"{ns}g"):
                if g.get("data-series") == "peer/ga/NAMED_INT_ATTRIB/add":
                    line = g.find(f"{ns}polyline")
                    points = [] if line is None else line.get("points").split()
                    check(len(points) == 2, f"the add line has the sample's two sizes: {points}")

        # A file without the markers, and a run that cannot be read.
        with open(performance, "w", encoding="utf-8") as f:
            f.write("no markers here\n")
        result = run(script, "--root", root, "--peer", SAMPLE_PEER, "--readme", "README.md",
                     "--performance", "performance.md", "--svg", "performance.svg")
        check(result.returncode == 1, f"a file without markers fails with 1: {result.returncode}")
        broken = os.path.join(root, "broken.json")
        with open(broken, "w", encoding="utf-8") as f:
            f.write("{ not json")
        result = run(script, "--root", root, "--peer", broken)
        check(result.returncode == 2, f"an unreadable run fails with 2: {result.returncode}")
    print(f"{len(failures)} failures" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Prints the ratio table of a ga_bench run against the performance targets.

Usage: report.py RESULTS.json [--details]

RESULTS.json is what ga_bench writes with --benchmark_format=json (or with
--benchmark_out=FILE --benchmark_out_format=json). Every ratio compares a
measurement with its baseline from the same run. The first table has one
row per target and is the one the README shows; --details adds the figures
behind it. The script only reports: it exits 0 whether targets are met or
not, and 2 when the file cannot be read.
"""

import json
import re
import sys

SIZES = (1000, 10000, 100000)
NANO = 1e9
# Name parts that Google Benchmark appends to a run's name.
SUFFIX = re.compile(r"^(real_time|manual_time|iterations:\d+|min_time:[\d.]+s?|repeats:\d+)$")


class Results:
    """The runs of one JSON file, by family name and argument."""

    def __init__(self, document):
        self.context = document.get("context", {})
        self.runs = {}
        entries = document.get("benchmarks", [])
        # Repeated runs: the fastest ("min") is the figure least disturbed
        # by other work on the machine; the median if a file has no minima.
        aggregates = {e.get("aggregate_name") for e in entries}
        self.statistic = next((a for a in ("min", "median") if a in aggregates), None)
        for entry in entries:
            if entry.get("error_occurred"):
                continue
            if self.statistic is not None and entry.get("aggregate_name") != self.statistic:
                continue
            if self.statistic is None and entry.get("run_type", "iteration") != "iteration":
                continue
            parts = [p for p in entry.get("run_name", entry["name"]).split("/")
                     if not SUFFIX.match(p)]
            if len(parts) < 2 or not parts[-1].isdigit():
                continue
            self.runs[("/".join(parts[:-1]), int(parts[-1]))] = entry

    def get(self, family, n, counter):
        entry = self.runs.get((family, n))
        if entry is None or counter not in entry:
            return None
        return float(entry[counter])

    def ns(self, family, n, counter):
        value = self.get(family, n, counter)
        return None if value is None else value * NANO

    def families(self, prefix):
        return sorted({f for (f, _) in self.runs if f.startswith(prefix)})


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def fmt(value, digits=2):
    if value is None:
        return "-"
    if abs(value) >= 100:
        return f"{value:.0f}"
    return f"{value:.{digits}f}"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def attach_ratio(r, cls, n):
    """malloc baseline time / free-list time: above 1 means the free list wins."""
    size = r.get(f"attach_lose/{cls}/history_off", n, "instance_bytes")
    if size is None:
        return None
    return ratio(r.ns(f"attach_lose_baseline/malloc_list/size_{int(size)}", n, "per_attribute"),
                 r.ns(f"attach_lose/{cls}/history_off", n, "per_attribute"))


def record_ratio(r, cls, n):
    """malloc + list + records time / attach + lose with the history on."""
    size = r.get(f"attach_lose/{cls}/history_on", n, "instance_bytes")
    if size is None:
        return None
    return ratio(r.ns(f"attach_lose_baseline/malloc_list_record/size_{int(size)}", n,
                      "per_attribute"),
                 r.ns(f"attach_lose/{cls}/history_on", n, "per_attribute"))


def data_work_ratio(r, cls, history, n):
    """attach + lose / its data work: the kernel's free list, the instance
    written, the list and (history on) the history's records, without the
    component's and the kernel's logic."""
    mode = "history_on" if history else "history_off"
    size = r.get(f"attach_lose/{cls}/{mode}", n, "instance_bytes")
    if size is None:
        return None
    base = "free_list_record" if history else "free_list"
    return ratio(r.ns(f"attach_lose/{cls}/{mode}", n, "per_attribute"),
                 r.ns(f"attach_lose_baseline/{base}/size_{int(size)}", n, "per_attribute"))


def free_list_ratio(r, size, n):
    return ratio(r.ns(f"allocator/malloc/size_{size}", n, "per_attribute"),
                 r.ns(f"allocator/free_list/size_{size}", n, "per_attribute"))


def free_list_in_list_ratio(r, size, n):
    return ratio(r.ns(f"attach_lose_baseline/malloc_list/size_{size}", n, "per_attribute"),
                 r.ns(f"free_list_blocks/size_{size}", n, "per_attribute"))


MEMORY_SIZES = (10000, 100000, 1000000)


def memory_ratio(r, family, n):
    return ratio(r.get(family, n, "heap_bytes"), r.get(family, n, "payload_bytes"))


def attach_classes(r):
    return [f.split("/")[1] for f in r.families("attach_lose/") if f.endswith("/history_off")]


def find_ratio(r, family, n):
    return ratio(r.get(family, n, "per_visited"), r.get(family, n, "baseline_per_visited"))


FINDS = ("find/named_attribute_name", "find/named_attribute_name_value", "find/named_attrib")
# The find rows walk chains below the name index's threshold.
FIND_LENGTHS = (8, 20)


def worst(values, pick):
    values = [v for v in values if v[0] is not None]
    if not values:
        return None, None
    return pick(values, key=lambda v: v[0])


CHAIN_OF_8 = 8
MILLION = 1000000
SUMMARY_COLUMNS = (CHAIN_OF_8,) + SIZES + (MILLION,)
# Every name asked once in a shuffled order: judged. A sample asked over
# and over, which stays in the caches: information.
LOOKUPS = ("lookup/hit", "lookup/miss", "lookup/name_value", "lookup/generic_hit")
WARM_LOOKUPS = ("lookup/warm_hit", "lookup/warm_miss")


def lookup_ratio(r, family, n):
    return ratio(r.get(family, n, "per_lookup"), r.get(family, n, "baseline_per_lookup"))


def summary_rows(r):
    """One row per target: its figure at each N, the limit, and whether it holds."""
    rows = []

    def add(label, cells, limit, holds, judged=SUMMARY_COLUMNS):
        """cells maps N to (value, note); only the N in `judged` decide "met"."""
        known = [cells[n][0] for n in judged if n in cells and cells[n][0] is not None]
        met = "-" if not known else ("yes" if all(holds(v) for v in known) else "no")
        if limit == "info":
            met = ""
        shown = []
        for n in SUMMARY_COLUMNS:
            value, note = cells.get(n, (None, None))
            shown.append("" if n not in cells else fmt(value) + (f" ({note})" if note else ""))
        rows.append([label] + shown + [limit, met])

    classes = attach_classes(r)
    sizes = sorted({int(f.rsplit("_", 1)[1]) for f in r.families("free_list_blocks/size_")})
    # Like with like: the kernel's free list against malloc, each taking and
    # handing back the same blocks; and attach + lose with the history on
    # against malloc, the same list and the same creation and loss records.
    add("free list alone: speed-up over malloc (worst size)",
        {n: worst([(free_list_ratio(r, size, n), f"{size} bytes") for size in sizes], min)
         for n in SIZES},
        ">= 3", lambda v: v >= 3)
    add("free list in the list: speed-up over malloc + list (worst size)",
        {n: worst([(free_list_in_list_ratio(r, size, n), f"{size} bytes") for size in sizes],
                  min)
         for n in SIZES},
        "info", lambda v: True)
    # Like with like: attach + lose against its data work, the same free
    # list blocks written whole, linked and unlinked, and with the history
    # the same records, without the component's and the kernel's logic.
    for history, label in ((True, "on: time / (free list + list + records)"),
                           (False, "off: time / (free list + list)")):
        add(f"attach + lose, history {label}, worst class",
            {n: worst([(data_work_ratio(r, c, history, n), c) for c in classes], max)
             for n in SIZES},
            "<= 1.3", lambda v: v <= 1.3)
    add("attach + lose, history on: speed-up over malloc + list + records (worst class)",
        {n: worst([(record_ratio(r, c, n), c) for c in classes], min) for n in SIZES},
        "info", lambda v: True)
    add("attach + lose, history off: speed-up over malloc + list (worst class)",
        {n: worst([(attach_ratio(r, c, n), c) for c in classes], min) for n in SIZES},
        "info", lambda v: True)
    add("lookup by name on one chain, every name once: time / hash map (worst lookup)",
        {n: worst([(lookup_ratio(r, f, n), f.split("/")[1]) for f in LOOKUPS], max)
         for n in SIZES + (MILLION,)},
        "<= 1.2", lambda v: v <= 1.2)
    add("lookup by name, a warm sample: time / hash map (worst lookup)",
        {n: worst([(lookup_ratio(r, f, n), f.split("/")[1]) for f in WARM_LOOKUPS], max)
         for n in SIZES + (MILLION,)},
        "info", lambda v: True)
    add("lookup by name: the chain's index, bytes per attribute",
        {n: (r.get("lookup/hit", n, "index_bytes_per_attribute"), None)
         for n in SIZES + (MILLION,)},
        "info", lambda v: True)
    # Linear growth: a find that walked the chain would make the time per
    # name grow with N (a thousandfold from 1e3 to 1e6). The memory that N
    # names and blocks take slows any structure as N grows, so the judged
    # row divides the growth by that of a hash map of the same names doing
    # the same work; the two rows beside it show each growth alone.
    def growth(counter):
        first = r.ns("add_if_absent", SIZES[0], counter)
        return {n: ratio(r.ns("add_if_absent", n, counter), first) for n in SIZES + (MILLION,)}

    own, hashed = growth("per_attribute"), growth("baseline_per_attribute")
    add("add if absent: growth of the time per name over N=1e3 / the hash map's growth",
        {n: (ratio(own[n], hashed[n]), None) for n in SIZES + (MILLION,)},
        "<= 1.3", lambda v: v <= 1.3)
    add("add if absent: time per name / time at N=1e3",
        {n: (own[n], None) for n in SIZES + (MILLION,)}, "info", lambda v: True)
    add("add if absent, hash map: time per name / time at N=1e3",
        {n: (hashed[n], None) for n in SIZES + (MILLION,)}, "info", lambda v: True)
    # Like with like: the copy of one point's chain against a plain kernel's
    # three-pass copy of malloc'd blocks of the same sizes (a scan with a
    # hash from block to index, a copy of each block, a fix through the
    # array), at each N.
    add("copy: time per attribute / three-pass copy of malloc'd blocks",
        {n: (ratio(r.ns("copy/entity", n, "per_attribute"),
                   r.ns("copy_baseline/three_pass", n, "per_attribute")), None)
         for n in SIZES + (MILLION,)},
        "<= 1.3", lambda v: v <= 1.3)
    add("three-pass copy of malloc'd blocks, ns per block",
        {n: (r.ns("copy_baseline/three_pass", n, "per_attribute"), None)
         for n in SIZES + (MILLION,)},
        "info", lambda v: True)
    # One point that carries all N values, ns per value: what saving and
    # copying one large object costs. The like of this for another system
    # cannot be run here, so the row only informs.
    for label, family in (("one entity with N values: copy, ns per value", "copy/entity"),
                          ("one entity with N values: save, ns per value",
                           "persist/save_entity")):
        add(label, {n: (r.ns(family, n, "per_attribute"), None) for n in SIZES},
            "info", lambda v: True)
    # Judged on the walked chains; the N=8 column shows the worst of 8 and 20.
    add("find on a walked chain (8 and 20): time per visited attribute / strcmp walk "
        "(worst find)",
        {CHAIN_OF_8: worst([(find_ratio(r, f, n), f"{f.split('/')[1]}, {n}")
                            for f in FINDS for n in FIND_LENGTHS], max)},
        "<= 2", lambda v: v <= 2)
    for what, base, label in (("save", "format", "save / pure formatting"),
                              ("restore", "parse", "restore / pure parsing")):
        add(label,
            {n: (ratio(r.ns(f"persist/{what}", n, "per_attribute"),
                       r.ns(f"persist_baseline/{base}", n, "per_attribute")), None)
             for n in SIZES},
            "<= 3", lambda v: v <= 3)
    for what in ("save", "restore"):
        first = r.ns(f"persist/{what}", SIZES[0], "per_attribute")
        add(f"{what}: time per attribute / time at N=1e3",
            {n: (ratio(r.ns(f"persist/{what}", n, "per_attribute"), first), None)
             for n in SIZES},
            "<= 1.3", lambda v: v <= 1.3)
    for what in ("undo", "redo"):
        add(f"{what} / making the changes",
            {n: (ratio(r.ns(f"history/{what}", n, "per_change"),
                       r.ns("history/changes", n, "per_change")), None) for n in SIZES},
            "<= 2", lambda v: v <= 2)
    for what in ("add", "remove"):
        cells = {}
        for n in SIZES:
            api = r.ns("frame/api", n, what)
            direct = r.ns("frame_baseline/direct", n, what)
            cells[n] = (None if api is None or direct is None else api - direct, None)
        add(f"frame's own cost per {what}, ns (judged warm: N=1e3)", cells, "<= 100",
            lambda v: v <= 100, judged=(SIZES[0],))
    # Heap bytes per attribute against its payload: the instance (its size
    # fixed by the public class) and its texts, each rounded up to 8.
    memory_families = r.families("memory/")
    add("heap bytes per attribute / (instance + texts rounded up to 8), short name "
        "(worst class)",
        {n: worst([(memory_ratio(r, f, n), f.split("/")[1]) for f in memory_families], max)
         for n in MEMORY_SIZES},
        "<= 1.02", lambda v: v <= 1.02)
    family = "memory_attr_names/NAMED_INT_ATTRIB"
    add("NAMED_INT_ATTRIB, names attr_<i>: heap bytes / (instance + name rounded up to 8)",
        {n: (memory_ratio(r, family, n), None) for n in MEMORY_SIZES},
        "<= 1.02", lambda v: v <= 1.02)
    add("NAMED_INT_ATTRIB, names attr_<i>: heap bytes per attribute "
        "(OCAF's figure: 88; this instance alone is 96)",
        {n: (r.get(family, n, "heap_bytes"), None) for n in MEMORY_SIZES},
        "info", lambda v: True)
    # Half the 64 bytes (16 of fields, 48 of a separate name block) that the
    # component's part of a named integer took when every name had a block.
    add("NAMED_INT_ATTRIB: the component's own bytes (fields + name's heap)",
        {n: (r.get("memory/NAMED_INT_ATTRIB", n, "own_bytes"), None) for n in MEMORY_SIZES},
        "<= 32", lambda v: v <= 32)
    return rows


def summary(r):
    header = ["target", "N=8", "N=1e3", "N=1e4", "N=1e5", "N=1e6", "limit", "met"]
    return table(header, summary_rows(r))


def details(r):
    out = []
    rows = []
    for cls in attach_classes(r):
        row = [cls]
        for n in SIZES:
            t = r.ns(f"attach_lose/{cls}/history_off", n, "per_attribute")
            row.append(f"{fmt(t, 1)} ({fmt(attach_ratio(r, cls, n))}x)")
        row.append(fmt(r.ns(f"attach_lose/{cls}/history_on", SIZES[1], "per_attribute"), 1))
        row.append(fmt(r.ns(f"attach_lose_named/{cls}/history_off", SIZES[1], "per_attribute"), 1))
        rows.append(row)
    for size in sorted({int(f.rsplit("_", 1)[1]) for f in
                        r.families("attach_lose_baseline/malloc_list/size_")}):
        rows.append([f"malloc + list, {size} bytes"]
                    + [fmt(r.ns(f"attach_lose_baseline/malloc_list/size_{size}", n,
                                "per_attribute"), 1) for n in SIZES] + ["", ""])
        for base, what in (("free_list", "free list, written, + list"),
                           ("free_list_record", "free list, written, + list + records")):
            rows.append([f"{what}, {size} bytes"]
                        + [fmt(r.ns(f"attach_lose_baseline/{base}/size_{size}", n,
                                    "per_attribute"), 1) for n in SIZES] + ["", ""])
        rows.append([f"free list + list, {size} bytes"]
                    + [fmt(r.ns(f"free_list_blocks/size_{size}", n, "per_attribute"), 1)
                       for n in SIZES] + ["", ""])
        rows.append([f"malloc alone, {size} bytes"]
                    + [fmt(r.ns(f"allocator/malloc/size_{size}", n, "per_attribute"), 1)
                       for n in SIZES] + ["", ""])
        rows.append([f"free list alone, {size} bytes"]
                    + [fmt(r.ns(f"allocator/free_list/size_{size}", n, "per_attribute"), 1)
                       for n in SIZES] + ["", ""])
    out.append("Attach + lose, ns per attribute, history off (malloc baseline / this):")
    out.append(table(["class", "N=1e3", "N=1e4", "N=1e5", "history on, 1e4", "named, 1e4"], rows))

    rows = []
    for family in FINDS:
        rows.append([family] + [f"{fmt(r.ns(family, n, 'per_visited'), 1)} / "
                                f"{fmt(r.ns(family, n, 'baseline_per_visited'), 1)}"
                                f" ({fmt(find_ratio(r, family, n))}x)"
                                for n in FIND_LENGTHS])
    out.append("Find, ns per visited attribute / the strcmp walk's, measured in turns "
               "(ratio):")
    out.append(table(["find"] + [str(n) for n in FIND_LENGTHS], rows))

    rows = []
    for family in LOOKUPS + WARM_LOOKUPS:
        rows.append([family] + [f"{fmt(r.ns(family, n, 'per_lookup'), 1)} / "
                                f"{fmt(r.ns(family, n, 'baseline_per_lookup'), 1)}"
                                f" ({fmt(lookup_ratio(r, family, n))}x)"
                                for n in SIZES + (MILLION,)])
    rows.append(["add_if_absent"] + [f"{fmt(r.ns('add_if_absent', n, 'per_attribute'), 1)} / "
                                     f"{fmt(r.ns('add_if_absent', n, 'baseline_per_attribute'), 1)}"
                                     for n in SIZES + (MILLION,)])
    out.append("Lookup by name, ns per lookup / the hash map's, measured in turns (ratio); "
               "add if absent, ns per name / the hash map's:")
    out.append(table(["lookup", "1e3", "1e4", "1e5", "1e6"], rows))

    rows = []
    for n in SIZES:
        save = r.ns("persist/save", n, "per_attribute")
        restore = r.ns("persist/restore", n, "per_attribute")
        fmt_ns = r.ns("persist_baseline/format", n, "per_attribute")
        parse = r.ns("persist_baseline/parse", n, "per_attribute")
        mb = lambda f: fmt((r.get(f, n, "bytes_per_second") or 0) / 1e6, 0)
        rows.append([n, fmt(save, 0), mb("persist/save"), fmt(fmt_ns, 0), fmt(ratio(save, fmt_ns)),
                     fmt(restore, 0), mb("persist/restore"), fmt(parse, 0),
                     fmt(ratio(restore, parse))])
    out.append("Save and restore, ns per attribute and MB/s:")
    out.append(table(["N", "save", "save MB/s", "format", "ratio", "restore", "restore MB/s",
                      "parse", "ratio"], rows))
    if any(r.get("persist_baseline/format", n, "baseline_matches") == 0 for n in SIZES):
        out.append("Note: the format baseline did not reproduce the saved text.")

    rows = []
    for n in SIZES:
        copy = r.ns("copy/entity", n, "per_attribute")
        made = r.ns("copy_baseline/construct", n, "per_attribute")
        changes = r.ns("history/changes", n, "per_change")
        rows.append([n, fmt(copy, 0), fmt(made, 0), fmt(ratio(copy, made)),
                     fmt(r.ns("copy_baseline/list", n, "per_attribute"), 0),
                     fmt(r.ns("copy_baseline/three_pass", n, "per_attribute"), 0), fmt(changes, 0),
                     fmt(r.ns("history_baseline/changes_unrecorded", n, "per_change"), 0),
                     fmt(r.ns("history/undo", n, "per_change"), 0),
                     fmt(r.ns("history/redo", n, "per_change"), 0),
                     fmt(r.get("history/changes", n, "backups_per_change")),
                     fmt(r.get("history/changes", n, "backup_bytes"), 0)])
    out.append("Copy (ns per attribute) and history (ns per change):")
    out.append(table(["N", "copy", "construct", "ratio", "plain chain", "three-pass", "changes",
                      "unrecorded",
                      "undo", "redo",
                      "backups/change", "backup bytes/change"], rows))

    rows = []
    for n in SIZES:
        row = [n]
        for what in ("add", "remove"):
            api = r.ns("frame/api", n, what)
            direct = r.ns("frame_baseline/direct", n, what)
            row += [fmt(api, 0), fmt(direct, 0),
                    fmt(None if api is None or direct is None else api - direct, 0)]
        rows.append(row)
    out.append("API entry frame, ns per call:")
    out.append(table(["N", "add", "add, no frame", "frame", "remove", "remove, no frame",
                      "frame"], rows))

    rows = []
    n = MEMORY_SIZES[0]
    for family in r.families("memory/") + r.families("memory_attr_names/"):
        instance = r.get(family, n, "instance_bytes")
        heap = r.get(family, n, "heap_bytes")
        payload = r.get(family, n, "payload_bytes")
        label = family.split("/")[1] + (" (attr_<i>)" if family.startswith("memory_attr") else "")
        rows.append([label, fmt(instance, 0), fmt(r.get(family, n, "text_bytes"), 1),
                     fmt(r.get(family, n, "kernel_bytes"), 1), fmt(payload, 1), fmt(heap, 1),
                     fmt(ratio(heap, payload), 3), fmt(r.get(family, n, "own_bytes"), 1)])
    out.append(f"Memory per attribute, N={n}, bytes:")
    out.append(table(["class", "instance", "texts", "kernel counters", "payload", "heap",
                      "heap / payload", "component's own"], rows))
    return "\n\n".join(out)


def machine(r):
    c = r.context
    cpus = c.get("num_cpus", "?")
    mhz = c.get("mhz_per_cpu", "?")
    figures = {"min": "fastest of the repeated runs", "median": "median of the repeated runs",
               None: "single runs"}[r.statistic]
    return (f"{cpus} cores at {mhz} MHz; component built {c.get('ga_build_type', '?')}; "
            f"run {c.get('date', '?')}; {figures}")


def read_results(argv, usage):
    """The Results of the one file the command line names, after printing
    the line about the machine and the run; None (after a message) when it
    names none or several, or the file cannot be read."""
    paths = [a for a in argv[1:] if not a.startswith("--")]
    if len(paths) != 1:
        print(usage.strip(), file=sys.stderr)
        return None
    try:
        with open(paths[0], encoding="utf-8") as f:
            r = Results(json.load(f))
    except (OSError, ValueError) as e:
        print(f"{argv[0]}: cannot read {paths[0]}: {e}", file=sys.stderr)
        return None
    print(machine(r))
    print()
    return r


def main(argv):
    r = read_results(argv, __doc__)
    if r is None:
        return 2
    print(summary(r))
    if "--details" in argv:
        print()
        print(details(r))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

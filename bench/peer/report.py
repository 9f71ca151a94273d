#!/usr/bin/env python3
"""Prints the comparison of a ga_peer_bench run: the component against OCAF.

Usage: report.py RESULTS.json

One row per target and class: the ratio at N = 1e3, 1e4, 1e5 and 1e6, the
target, and whether every judged N meets it. Each ratio is the component's
figure over the other side's from the same run (below 1: the component is
faster or smaller). Against OCAF, the component is set beside OCAF's
faster (or smaller) form at each N and judged at 1e5 and 1e6, where OCAF's
cost per document no longer shows; against the hash map of the same names,
and for the bytes of a file, at every N. Rows the run does not hold show
"-". The script only reports: it exits 0 whether the targets are met or
not, and 2 when the file cannot be read.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from report import fmt, ratio, read_results, table  # noqa: E402

CLASSES = ("ATTRIB_GEN_INTEGER", "NAMED_INT_ATTRIB")
FORMS = ("named_data", "labels")
SIZES = (1000, 10000, 100000, 1000000)
LARGE = (100000, 1000000)
BASELINE = "peer/baseline/unordered_map"
# Like for like, a named integer's heap is the public class's instance
# and its name's block (its bytes with the terminator, rounded up to the 8
# bytes any allocator's blocks are apart); the limit leaves room for the
# allocators' headers.
HEAP_LIMIT = 1.02
NOTE = ("The like-for-like heap target is the public class's instance size plus the "
        "name's bytes with its terminator, rounded up to 8. NAMED_INT_ATTRIB's instance is 96 bytes "
        "(ATTRIB_GEN_INTEGER's 112), fixed by the public class, so OCAF's hashed "
        "form at about 88 bytes per value cannot be reached by the component's "
        "heap; OCAF's figure stands beside it.")


def ns(r, family, n):
    return r.ns(family, n, "per_value")


def best_peer(r, operation, n, counter="per_value"):
    """OCAF's faster (or smaller) form at n; None when neither ran."""
    values = [r.get(f"peer/ocaf/{form}/{operation}", n, counter) for form in FORMS]
    values = [v for v in values if v is not None]
    return min(values) if values else None


def ours(r, cls, operation, n, counter="per_value"):
    return r.get(f"peer/ga/{cls}/{operation}", n, counter)


def like_for_like_heap(r, cls, n):
    heap = ours(r, cls, "heap", n, "bytes_per_value")
    payload = ours(r, cls, "heap", n, "payload_bytes")
    if payload is None:
        # A run from before the payload counter: the names unrounded.
        instance = ours(r, cls, "heap", n, "instance_bytes")
        name = ours(r, cls, "heap", n, "name_bytes")
        if instance is None or name is None:
            return None
        payload = instance + name
    return ratio(heap, payload)


def targets():
    """(label, figure(r, cls, n), limit text, holds(value), judged sizes),
    one per target, each shown for both classes."""
    out = []
    for kind in ("hit", "miss"):
        op = f"lookup_{kind}"
        out.append((f"cold lookup {kind} / OCAF named_data",
                    lambda r, c, n, op=op: ratio(ours(r, c, op, n),
                                                 r.get(f"peer/ocaf/named_data/{op}", n,
                                                       "per_value")),
                    "≤ 0.5 at 1e5, 1e6", lambda v: v <= 0.5, LARGE))
        out.append((f"cold lookup {kind} / unordered_map",
                    lambda r, c, n, op=op: ratio(ours(r, c, op, n),
                                                 r.get(f"{BASELINE}/{op}", n, "per_value")),
                    "≤ 1.2 at every N", lambda v: v <= 1.2, SIZES))
    for label, op, peer_op in (("binary save / OCAF binary save", "save_binary", "save_binary"),
                               ("binary restore / OCAF binary restore", "restore_binary",
                                "restore_binary")):
        out.append((label,
                    lambda r, c, n, op=op, peer_op=peer_op: ratio(ours(r, c, op, n),
                                                                  best_peer(r, peer_op, n)),
                    "≤ 0.5 at 1e5, 1e6", lambda v: v <= 0.5, LARGE))
    out.append(("binary file's bytes / OCAF binary file's",
                lambda r, c, n: ratio(ours(r, c, "save_binary", n, "bytes"),
                                      best_peer(r, "save_binary", n, "bytes")),
                "≤ 1 at every N", lambda v: v <= 1, SIZES))
    out.append(("text save / OCAF binary save",
                lambda r, c, n: ratio(ours(r, c, "save", n), best_peer(r, "save_binary", n)),
                "≤ 1.5 at 1e5, 1e6", lambda v: v <= 1.5, LARGE))
    out.append(("text save / OCAF XML save",
                lambda r, c, n: ratio(ours(r, c, "save", n), best_peer(r, "save_xml", n)),
                "info", None, ()))
    out.append(("text restore / OCAF XML restore",
                lambda r, c, n: ratio(ours(r, c, "restore", n), best_peer(r, "restore_xml", n)),
                "info", None, ()))
    for label, op, limit in (("add", "add", 0.25), ("copy", "copy", 0.5)):
        out.append((f"{label} / OCAF {label}",
                    lambda r, c, n, op=op: ratio(ours(r, c, op, n), best_peer(r, op, n)),
                    f"≤ {limit} at 1e5, 1e6", lambda v, limit=limit: v <= limit, LARGE))
    out.append(("heap / (instance + name's block)", like_for_like_heap,
                f"≤ {HEAP_LIMIT} at 1e5, 1e6", lambda v: v <= HEAP_LIMIT, LARGE))
    return out


def heap_cell(r, cls, n):
    """The component's heap bytes per value with OCAF's smaller form's."""
    heap = ours(r, cls, "heap", n, "bytes_per_value")
    if heap is None:
        return "-"
    return f"{heap:.0f} (OCAF {fmt(best_peer(r, 'heap', n, 'bytes_per_value'), 0)})"


def rows(r):
    """One row per target and class: label, a cell per N, limit, met."""
    out = []
    for label, figure, limit, holds, judged in targets():
        for cls in CLASSES:
            values = {n: figure(r, cls, n) for n in SIZES}
            known = [values[n] for n in judged if values[n] is not None]
            if holds is None:
                met = ""
            elif not known:
                met = "-"
            else:
                met = "yes" if all(holds(v) for v in known) else "no"
            out.append([f"{cls}: {label}"] + [fmt(values[n]) for n in SIZES] + [limit, met])
    for cls in CLASSES:
        out.append([f"{cls}: heap bytes per value (OCAF's smaller form)"]
                   + [heap_cell(r, cls, n) for n in SIZES] + ["info", ""])
    return out


def figure_names():
    """Every row of the run, the component's first."""
    names = [f"peer/ga/{cls}/{op}" for cls in CLASSES
             for op in ("add", "lookup_hit", "lookup_miss", "save", "save_binary", "restore",
                        "restore_binary", "copy")]
    names += [f"peer/ocaf/{form}/{op}" for form in FORMS
              for op in ("add", "lookup_hit", "lookup_miss", "save_binary", "save_xml",
                         "restore_binary", "restore_xml", "copy")
              if form == "named_data" or not op.startswith("lookup")]
    names += [f"{BASELINE}/lookup_hit", f"{BASELINE}/lookup_miss"]
    return names


def figures(r):
    out = []
    for name in figure_names():
        values = [ns(r, name, n) for n in SIZES]
        saved = r.get(name, 100000, "bytes")
        out.append([name] + [fmt(v, 1) for v in values]
                   + ["-" if saved is None else f"{saved / 1e6:.2f} MB"])
    return out


HEADER_SIZES = ["N=1e3", "N=1e4", "N=1e5", "N=1e6"]


def targets_table(r):
    return table(["the component / OCAF"] + HEADER_SIZES + ["target", "met"], rows(r))


def figures_table(r):
    return table(["benchmark, ns per value"] + HEADER_SIZES + ["bytes at 1e5"], figures(r))


def main(argv):
    r = read_results(argv, __doc__)
    if r is None:
        return 2
    print(targets_table(r))
    print()
    print(NOTE)
    print()
    print(figures_table(r))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

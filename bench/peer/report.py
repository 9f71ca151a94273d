#!/usr/bin/env python3
"""Prints the comparison of a ga_peer_bench run: the component against OCAF.

Usage: report.py RESULTS.json

Each ratio is the component's time per value over OCAF's, from the same
run (below 1: the component is faster). The component saves text, so its
save is judged against OCAF's text format (XML); the binary format's ratio
is shown beside it. Copy is judged against OCAF's faster form. The script
only reports: it exits 0 whether the targets are met or not, and 2 when the
file cannot be read.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from report import SIZES, fmt, ratio, read_results, table  # noqa: E402

CLASSES = ("ATTRIB_GEN_INTEGER", "NAMED_INT_ATTRIB")
FORMS = ("named_data", "labels")
JUDGED_SIZE = 100000


def ns(r, family, n):
    return r.ns(family, n, "per_value")


def fastest_peer(r, operation, n):
    values = [ns(r, f"peer/ocaf/{form}/{operation}", n) for form in FORMS]
    values = [v for v in values if v is not None]
    return min(values) if values else None


def rows(r):
    out = []
    for cls in CLASSES:
        for operation, peer_operation, judged in (("save", "save_xml", True),
                                                  ("save", "save_binary", False),
                                                  ("copy", "copy", True)):
            ours = [ns(r, f"peer/ga/{cls}/{operation}", n) for n in SIZES]
            theirs = [fastest_peer(r, peer_operation, n) for n in SIZES]
            ratios = [ratio(a, b) for a, b in zip(ours, theirs)]
            at_judged = ratios[SIZES.index(JUDGED_SIZE)]
            if judged:
                met = "-" if at_judged is None else ("yes" if at_judged <= 1 else "no")
            else:
                met = "(information)"
            out.append([f"{cls} {operation} vs OCAF {peer_operation}",
                        " / ".join(fmt(x) for x in ratios),
                        "≤ 1 at 1e5" if judged else "", met])
    return out


def figures(r):
    names = [f"peer/ga/{cls}/{op}" for cls in CLASSES for op in ("save", "copy")]
    names += [f"peer/ocaf/{form}/{op}" for form in FORMS
              for op in ("save_xml", "save_binary", "copy")]
    out = []
    for name in names:
        values = [ns(r, name, n) for n in SIZES]
        sizes = [r.get(name, n, "bytes") for n in SIZES]
        out.append([name, " / ".join(fmt(v, 1) for v in values),
                    "-" if sizes[-1] is None else f"{sizes[-1] / 1e6:.2f} MB"])
    return out


def main(argv):
    r = read_results(argv, __doc__)
    if r is None:
        return 2
    sizes = " / ".join(f"1e{len(str(n)) - 1}" for n in SIZES)
    print(table(["the component vs OCAF, time per value", sizes, "target", "met"], rows(r)))
    print()
    print(table(["benchmark", f"ns per value at {sizes}", "saved at 1e5"], figures(r)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Ratios of bench_mixer's medians: ours to OpenAL Soft's, per case, from its JSON output.

  bench_mixer --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
      --benchmark_out=mixer.json --benchmark_out_format=json
  bench/mixer_ratios.py mixer.json
"""
import json
import sys

medians = {}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("aggregate_name") != "median" or "per_frame_voice" not in run:
        continue
    name, _, case = run["run_name"].partition("/")
    medians[(name, case)] = run["per_frame_voice"] * 1e9  # ns

pairs = [("BM_OurBandLimited", "BM_OpenAlBestSinc", "best sinc"), ("BM_OurCubic", "BM_OpenAlCubic", "cubic")]
print(f"{'voices/frequency/device':>24} {'step':>6} | " +
      " | ".join(f"{label:>9}: ours ns, OpenAL ns, ratio" for _, _, label in pairs))
worst = {label: 0.0 for _, _, label in pairs}
for (name, case) in sorted({k for k in medians if k[0] == "BM_OurBandLimited"},
                           key=lambda k: (int(k[1].split("/")[0]), int(k[1].split("/")[1]) / int(k[1].split("/")[2]))):
    voices, frequency, device = (int(x) for x in case.split("/"))
    cells = []
    for ours, theirs, label in pairs:
        a, b = medians.get((ours, case)), medians.get((theirs, case))
        if a is None or b is None:
            cells.append(f"{'':>36}")
            continue
        worst[label] = max(worst[label], a / b)
        cells.append(f"{a:19.2f} {b:10.2f} {a / b:5.2f}")
    print(f"{case:>24} {frequency / device:6.3f} | " + " | ".join(cells))
print("worst ratio: " + ", ".join(f"{label} {value:.2f}" for label, value in worst.items()))

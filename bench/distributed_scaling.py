#!/usr/bin/env python3
"""Scaling of DistributedGallery on LocalClusters of 1, 2, 4 and 8 worker processes (1 thread each)
over generated templates: how long the shards take to prepare, entries searched per second and
the latency the cluster adds to one search. Prints a Markdown table.

    ORU_LIBRARY=build/linux-release/api/libOruScanner.so /usr/bin/python3 \\
        bench/distributed_scaling.py --entries 1000000 --workers 1 2 4 8

The entries are jittered impressions of 1,000 random fingers of 30..42 minutiae (so one genuine
entry in a thousand): 64 impressions of each finger, repeated in a shuffled order.
"""

import argparse
import math
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bindings",
                                "python"))

from distributed import Client, LocalCluster  # noqa: E402

import oruscanner  # noqa: E402
from oruscanner.distributed import DistributedGallery  # noqa: E402

FINGERS = 1000
IMPRESSIONS = 64


def finger(chooser):
    minutiae = []
    count = chooser.randint(30, 42)
    while len(minutiae) < count:
        row, column = chooser.randint(40, 255), chooser.randint(30, 225)
        if all(math.hypot(row - r, column - c) >= 12 for r, c, _, _ in minutiae):
            minutiae.append((row, column, chooser.randint(1, 360), chooser.choice((1, 2))))
    return minutiae


def impression(minutiae, chooser):
    kept = [(min(295, max(0, row + chooser.randint(-2, 2))),
             min(255, max(0, column + chooser.randint(-2, 2))),
             (direction - 1 + chooser.randint(-3, 3)) % 360 + 1, kind)
            for row, column, direction, kind in minutiae if chooser.random() < 0.9]
    return bytes(oruscanner.Template(kept, strict=False))


def generated(entries, seed):
    chooser = random.Random(seed)
    fingers = [finger(chooser) for _ in range(FINGERS)]
    impressions = [impression(fingers[index % FINGERS], chooser)
                   for index in range(FINGERS * IMPRESSIONS)]
    order = list(range(len(impressions)))
    chooser.shuffle(order)
    templates = [impressions[order[index % len(order)]] for index in range(entries)]
    probes = [impression(fingers[number * 37 % FINGERS], chooser) for number in range(50)]
    return templates, probes


def measure(workers, templates, probes, searches, latency_searches):
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        client.wait_for_workers(workers, timeout=120)
        started = time.perf_counter()
        gallery = DistributedGallery(client, templates, timeout=600)
        prepared = time.perf_counter() - started
        with gallery:
            gallery.identify(probes[0])
            started = time.perf_counter()
            for probe in probes[:searches]:
                gallery.identify(probe)
            searching = time.perf_counter() - started
        # One entry per worker: what remains of a search is the cluster's own time.
        with DistributedGallery(client, templates[:workers], timeout=60) as tiny:
            tiny.identify(probes[0])
            latencies = []
            for number in range(latency_searches):
                started = time.perf_counter()
                tiny.identify(probes[number % len(probes)])
                latencies.append(time.perf_counter() - started)
    return {
        "prepared": prepared,
        "rate": len(templates) * searches / searching,
        "search": searching / searches,
        "latency": statistics.median(latencies),
        "latency_high": sorted(latencies)[int(len(latencies) * 0.9)],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--searches", type=int, default=5)
    parser.add_argument("--latency-searches", type=int, default=50)
    options = parser.parse_args()
    templates, probes = generated(options.entries, seed=1)
    print(f"{options.entries:,} entries, {options.searches} searches each, "
          f"{oruscanner.Gallery.entry_bytes():,} bytes a prepared entry", flush=True)
    rows = []
    for workers in options.workers:
        result = measure(workers, templates, probes, options.searches, options.latency_searches)
        rows.append((workers, result))
        print(f"{workers} workers: {result}", file=sys.stderr, flush=True)
    base = rows[0][1]["rate"] / rows[0][0]
    print("| workers | prepare | one search | entries/s | vs workers x one worker's rate "
          "| cluster latency (median / 90th) |")
    print("|---|---|---|---|---|---|")
    for workers, result in rows:
        print(f"| {workers} | {result['prepared']:.1f} s | {result['search'] * 1000:.0f} ms "
              f"| {result['rate']:,.0f} | {result['rate'] / (base * workers):.2f} "
              f"| {result['latency'] * 1000:.1f} / {result['latency_high'] * 1000:.1f} ms |")


if __name__ == "__main__":
    main()

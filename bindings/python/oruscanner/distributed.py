"""One-to-many search across the machines of a Dask cluster.

A DistributedGallery splits its entries into shards of contiguous indices. Each shard lives in a
prepared Gallery in the memory of one Dask worker and stays there between searches; a search sends
the probe to every shard, each worker searches its shard on its own threads, and the client merges
the small answers (score descending, index ascending), so every answer is exactly that of one
Gallery over all entries in order.

The client keeps every shard's templates, so that a shard whose worker died is prepared again on
another worker, and the part of a search that met the fault runs again there. An answer is only
ever merged from every shard, each at the size the client expects.

Needs the `distributed` package (Debian: python3-distributed), and the library on every worker.
"""

import argparse
import heapq
import json
import math
import os
import re
import sys
import threading
import time
import uuid

from . import _arguments
from ._arguments import UNLIMITED_ROTATION
from ._library import TEMPLATE_BYTES
from .errors import OruError
from .gallery import DEFAULT_LEVEL, Gallery, SearchResult
from .matching import level_threshold
from .templates import Template, templates_bytes

DEFAULT_TIMEOUT = 120.0
# How often a search that has not finished looks whether the workers it waits for are alive.
_POLL_SECONDS = 0.2


class ClusterError(OruError):
    """The cluster cannot answer: no worker is left, or an operation ran past its time-out."""


class ShardMissing(Exception):
    """A worker does not hold the shard a task asked for (it restarted, or the shard was
    dropped)."""


# Worker side. Shards live in this module of each worker's process, keyed by the worker's
# address too, so that workers sharing one process keep theirs apart.
_resident = {}
_resident_lock = threading.Lock()


def _this_worker():
    from distributed import get_worker
    return get_worker()


def _entries(data):
    return [memoryview(data)[offset:offset + TEMPLATE_BYTES]
            for offset in range(0, len(data), TEMPLATE_BYTES)]


def _hold_shard(name, shard, data):
    """Prepares a shard from its templates and keeps it on this worker; returns its size."""
    gallery = Gallery(_entries(data))
    key = (_this_worker().address, name, shard)
    with _resident_lock:
        replaced = _resident.pop(key, None)
        _resident[key] = gallery
    if replaced is not None:
        replaced.close()
    return len(gallery)


def _resident_shard(name, shard, size):
    with _resident_lock:
        gallery = _resident.get((_this_worker().address, name, shard))
    if gallery is None or gallery.closed or len(gallery) != size:
        raise ShardMissing(f"shard {shard} of {size} entries is not held here")
    return gallery


def _extend_shard(name, shard, size, data):
    """Appends templates to a shard this worker holds at `size` entries; returns the new size."""
    gallery = _resident_shard(name, shard, size)
    gallery.add(_entries(data))
    return len(gallery)


def _drop_shards(name, keep=()):
    """Frees this worker's shards of the gallery `name`, but those numbered in `keep`."""
    address = _this_worker().address
    with _resident_lock:
        dropped = [key for key in _resident
                   if key[0] == address and key[1] == name and key[2] not in keep]
        galleries = [_resident.pop(key) for key in dropped]
    for gallery in galleries:
        gallery.close()
    return len(galleries)


def _search_shard(name, shard, size, kind, probe, argument, rotation):
    """One shard's part of a search, on the worker's threads: (size, index, best score) for an
    identification, (size, [(index, score), ...]) for a ranking; indices within the shard."""
    gallery = _resident_shard(name, shard, size)
    threads = _this_worker().state.nthreads
    try:
        if kind == "identify":
            found = gallery.identify(probe, argument, rotation, threads)
            return size, found.index, found.score
        return size, gallery.top(probe, argument, rotation, threads)
    except ValueError as error:
        # Dropped while the search waited for it.
        if gallery.closed:
            raise ShardMissing(str(error)) from None
        raise


# Client side.
class _Shard:
    """A run of contiguous entries: its first global index, its templates, and the worker that
    holds it prepared."""

    def __init__(self, number, start, data):
        self.number = number
        self.start = start
        self.data = bytearray(data)
        self.worker = None

    @property
    def size(self):
        return len(self.data) // TEMPLATE_BYTES


class _Waiter:
    """Wakes a waiting thread when any of the futures it was given finishes."""

    def __init__(self):
        self._finished = threading.Event()

    def watch(self, future):
        future.add_done_callback(lambda _: self._finished.set())

    def clear(self):
        self._finished.clear()

    def wait(self, seconds):
        self._finished.wait(seconds)


class DistributedGallery:
    """Templates prepared for one-to-many search on the workers of a Dask cluster, numbered 0..
    in the order they were added. Use it as a context manager, or call close(), to free the
    workers' memory.

    Searches, adds and rebalancing take turns (several threads may share a gallery); `rebuilt`
    counts the shards prepared again because their worker failed, `retried` the searches that met
    such a fault.
    """

    def __init__(self, client, templates=(), *, store=None, shard_entries=None,
                 timeout=DEFAULT_TIMEOUT):
        """A gallery on the cluster of `client` (a distributed.Client) holding `templates` (an
        iterable of Template objects or their bytes), or the enrolments of the store at the URL
        `store` ("" for the store's default), named by its keys in `keys`. The first entries are split into one shard per worker, or into shards of
        `shard_entries`; later adds fill the last shard up to that size, then open new ones.
        `timeout` bounds every operation, in seconds."""
        if not isinstance(timeout, (int, float)) or isinstance(timeout, bool) or timeout <= 0:
            raise ValueError(f"timeout must be a positive number of seconds, not {timeout!r}")
        if shard_entries is not None:
            shard_entries = _arguments.count(shard_entries, "shard_entries")
            if shard_entries == 0:
                raise ValueError("shard_entries must be at least 1")
        self._client = client
        self._timeout = float(timeout)
        self._name = uuid.uuid4().hex
        self._lock = threading.RLock()
        self._shards = []
        self._numbers = 0
        self._closed = False
        self.rebuilt = 0
        self.retried = 0
        self.keys = None
        if store is not None:
            if templates != ():
                raise ValueError("give templates or a store, not both")
            self.keys, data = _store_source(store)
        else:
            data = templates_bytes(templates)
        self._shard_entries = shard_entries
        try:
            with self._lock:
                self._append(data)
        except BaseException:
            self.close()
            raise

    def _worker_count(self):
        return max(1, len(self._live_workers()))

    def _live_workers(self):
        return sorted(self._client.scheduler_info()["workers"])

    def __len__(self):
        with self._lock:
            return sum(shard.size for shard in self._shards)

    @property
    def shards(self):
        """(first index, size, worker address) of every shard, in index order."""
        with self._lock:
            return [(shard.start, shard.size, shard.worker) for shard in self._shards]

    def add(self, templates, keys=None):
        """Adds `templates` (an iterable of Template objects or their bytes), filling the last
        shard and then opening new ones, and returns the index of the first one. For a gallery
        from a store, `keys` names the new entries as the store's keys do."""
        data = templates_bytes(templates)
        count = len(data) // TEMPLATE_BYTES
        if self.keys is not None:
            keys = list(keys) if keys is not None else [None] * count
            if len(keys) != count:
                raise ValueError(f"{len(keys)} keys for {count} templates")
        elif keys is not None:
            raise ValueError("keys name entries of a gallery from a store only")
        with self._lock:
            self._check_open()
            first = sum(shard.size for shard in self._shards)
            last = self._shards[-1] if self._shards else None
            last_size = last.size if last else 0
            try:
                self._append(data)
            except BaseException:
                # Nothing of a failed add stays: a worker holding more of the last shard than
                # the client answers for no search, and prepares it again on the next one.
                if last is not None:
                    del last.data[last_size * TEMPLATE_BYTES:]
                self._drop(keep={shard.number for shard in self._shards})
                raise
            if keys is not None:
                self.keys.extend(keys)
            return first

    def _append(self, data):
        """Adds templates to the end: the last shard grows up to the shard size where it lives,
        then new shards are prepared side by side on the least loaded workers."""
        offset = 0
        deadline = time.monotonic() + self._timeout
        if self._shard_entries is None and data:
            self._shard_entries = math.ceil(len(data) // TEMPLATE_BYTES / self._worker_count())
        if self._shards and self._shards[-1].size < self._shard_entries and data:
            last = self._shards[-1]
            chunk = data[:(self._shard_entries - last.size) * TEMPLATE_BYTES]
            offset = len(chunk)
            size = last.size
            last.data += chunk
            future = self._client.submit(_extend_shard, self._name, last.number, size, chunk,
                                         workers=[last.worker], allow_other_workers=False,
                                         pure=False)
            if not self._collect({last.number: (future, last.worker)}, deadline):
                self._place([last], deadline)
        added = []
        start = sum(shard.size for shard in self._shards)
        while offset < len(data):
            shard = _Shard(self._numbers, start, data[offset:offset + self._shard_entries *
                                                      TEMPLATE_BYTES])
            self._numbers += 1
            added.append(shard)
            offset += shard.size * TEMPLATE_BYTES
            start += shard.size
        self._place(added, deadline)
        self._shards.extend(added)

    def _place(self, shards, deadline):
        """Prepares `shards` side by side, each on the live worker holding the fewest entries of
        this gallery, never on one that failed it; again elsewhere while workers die under them."""
        failed = {shard.number: {shard.worker} for shard in shards}
        waiting = list(shards)
        while waiting:
            live = self._live_workers()
            load = {worker: 0 for worker in live}
            for other in self._shards:
                if other.worker in load and other not in waiting:
                    load[other.worker] += other.size
            tasks = {}
            for shard in waiting:
                candidates = [worker for worker in live if worker not in failed[shard.number]]
                if not candidates:
                    raise ClusterError("no worker is left to hold entries "
                                       f"{shard.start}..{shard.start + shard.size - 1}")
                worker = min(candidates, key=lambda address: (load[address], address))
                load[worker] += shard.size
                shard.worker = worker
                failed[shard.number].add(worker)
                try:
                    [data] = self._client.scatter([bytes(shard.data)], workers=[worker],
                                                  hash=False, timeout=self._remaining(deadline))
                except OSError:
                    continue
                except Exception as error:
                    if _is_timeout(error):
                        raise self._timed_out() from None
                    raise
                tasks[shard.number] = (
                    self._client.submit(_hold_shard, self._name, shard.number, data,
                                        workers=[worker], allow_other_workers=False, pure=False),
                    worker)
            done = self._collect(tasks, deadline)
            waiting = [shard for shard in waiting if shard.number not in done]
            self.rebuilt += len(waiting)

    def _timed_out(self):
        return ClusterError(f"the cluster did not answer within {self._timeout:g} s")

    def _remaining(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise self._timed_out()
        return left

    def _collect(self, tasks, deadline):
        """The results of `tasks` (shard number -> (future, worker)) that succeeded. A task whose
        worker left, or no longer holds its shard, is cancelled and missing from the answer;
        other errors are raised."""
        waiter = _Waiter()
        for future, _ in tasks.values():
            waiter.watch(future)
        finished = {}
        pending = dict(tasks)
        while pending:
            # Cleared before looking, so that a task finishing meanwhile still wakes the wait.
            waiter.clear()
            for number, (future, _) in list(pending.items()):
                if future.status == "finished":
                    finished[number] = future
                    del pending[number]
                elif future.status != "pending":
                    del pending[number]
                    error = future.exception() if future.status == "error" else None
                    if error is not None and not _is_worker_fault(error):
                        raise error
            if not pending:
                break
            left = deadline - time.monotonic()
            if left <= 0:
                for future, _ in pending.values():
                    future.cancel()
                raise self._timed_out()
            waiter.wait(min(_POLL_SECONDS, left))
            if any(future.status == "pending" for future, _ in pending.values()):
                live = set(self._live_workers())
                for number in [number for number, (_, worker) in pending.items()
                               if worker not in live]:
                    pending.pop(number)[0].cancel()
        return self._gather(finished, deadline)

    def _gather(self, futures, deadline):
        """The results of finished tasks (shard number -> future), fetched from their workers
        at once; one by one when a worker left meanwhile, without the results it held."""
        numbers = list(futures)
        try:
            values = self._client.sync(self._client._gather, [futures[n] for n in numbers],
                                       callback_timeout=self._remaining(deadline))
            return dict(zip(numbers, values))
        except Exception as error:
            if _is_timeout(error):
                raise self._timed_out() from None
            if not _is_worker_fault(error):
                raise
        results = {}
        for number in numbers:
            try:
                results[number] = futures[number].result(timeout=self._remaining(deadline))
            except Exception as error:
                if _is_timeout(error):
                    raise self._timed_out() from None
                if not _is_worker_fault(error):
                    raise
        return results

    def identify(self, probe, level=DEFAULT_LEVEL, max_rotation=UNLIMITED_ROTATION):
        """The answer of one Gallery over every entry: the lowest index of the highest score when
        that score reaches the level's threshold, with the best score."""
        probe = bytes(Template.coerce(probe, "probe"))
        level = _arguments.level(level)
        rotation = _arguments.rotation(max_rotation)
        threshold = level_threshold(level)
        answers = self._search("identify", probe, level, rotation)
        index, best = None, 0
        for start, (_, found, score) in answers:
            if score > best:
                best = score
                index = None if found is None else start + found
        return SearchResult(index if best >= threshold else None, best, threshold)

    def top(self, probe, k, max_rotation=UNLIMITED_ROTATION):
        """The best `k` entries (all of them when fewer) as (index, score) pairs, score
        descending, then index ascending; empty for an unusable probe."""
        probe = bytes(Template.coerce(probe, "probe"))
        k = _arguments.count(k, "k")
        rotation = _arguments.rotation(max_rotation)
        if k == 0:
            return []
        answers = self._search("top", probe, k, rotation)
        ranked = [(start + index, score) for start, (_, best) in answers for index, score in best]
        return heapq.nsmallest(k, ranked, key=lambda entry: (-entry[1], entry[0]))

    def _search(self, kind, probe, argument, rotation):
        """Every shard's answer as (first index, answer), in index order; a shard whose worker
        failed is prepared again elsewhere and its part of the search runs again."""
        with self._lock:
            self._check_open()
            deadline = time.monotonic() + self._timeout
            answers = {}
            waiting = list(self._shards)
            while waiting:
                tasks = self._submit_searches(waiting, kind, probe, argument, rotation)
                results = self._collect(tasks, deadline)
                for shard in waiting:
                    result = results.get(shard.number)
                    if result is not None and result[0] != shard.size:
                        raise ClusterError(f"shard {shard.number} answered for {result[0]} "
                                           f"entries, not {shard.size}")
                    if result is not None:
                        answers[shard.number] = result
                waiting = [shard for shard in waiting if shard.number not in answers]
                if waiting:
                    self.retried += 1
                    self.rebuilt += len(waiting)
                    self._place(waiting, deadline)
            return [(shard.start, answers[shard.number]) for shard in self._shards]

    def _submit_searches(self, shards, kind, probe, argument, rotation):
        """One task per shard on the worker holding it, sent to the scheduler in one message."""
        from dask.highlevelgraph import HighLevelGraph, MaterializedLayer
        layer = f"oru-search-{uuid.uuid4().hex}"
        keys = {shard.number: f"{layer}-{shard.number}" for shard in shards}
        graph = {keys[shard.number]: (_search_shard, self._name, shard.number, shard.size, kind,
                                      probe, argument, rotation) for shard in shards}
        holders = {keys[shard.number]: [shard.worker] for shard in shards}
        tasks = MaterializedLayer(graph, annotations={"workers": holders.__getitem__,
                                                      "allow_other_workers": False})
        futures = self._client.get(HighLevelGraph({layer: tasks}, {layer: set()}),
                                   list(keys.values()), sync=False)
        return {shard.number: (future, shard.worker) for shard, future in zip(shards, futures)}

    def rebalance(self):
        """Spreads the entries evenly over the workers alive now (after workers joined or left):
        one shard per worker, of contiguous indices as before."""
        with self._lock:
            self._check_open()
            workers = self._live_workers()
            if not workers:
                raise ClusterError("no worker is left to hold the gallery")
            data = b"".join(bytes(shard.data) for shard in self._shards)
            old, old_entries = self._shards, self._shard_entries
            self._shards = []
            self._shard_entries = max(1, math.ceil(len(data) // TEMPLATE_BYTES / len(workers)))
            try:
                self._append(data)
            except BaseException:
                self._drop(keep={shard.number for shard in old})
                self._shards, self._shard_entries = old, old_entries
                raise
            self._drop(keep={shard.number for shard in self._shards})

    def _drop(self, keep=frozenset()):
        """Frees, on every live worker, the shards of this gallery but those in `keep`."""
        futures = [self._client.submit(_drop_shards, self._name, frozenset(keep),
                                       workers=[worker], allow_other_workers=False, pure=False)
                   for worker in self._live_workers()]
        deadline = time.monotonic() + min(self._timeout, 10.0)
        waiter = _Waiter()
        for future in futures:
            waiter.watch(future)
        # Best effort: a worker that left has freed its shards with its process.
        while time.monotonic() < deadline:
            waiter.clear()
            if all(future.status != "pending" for future in futures):
                break
            waiter.wait(_POLL_SECONDS)
        for future in futures:
            future.cancel()

    def _check_open(self):
        if self._closed:
            raise ValueError("the gallery is closed")

    def close(self):
        """Frees the shards on the workers; later calls raise ValueError."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            self._shards = []
            self._drop()

    @property
    def closed(self):
        return self._closed

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __repr__(self):
        if self._closed:
            return "<oruscanner.DistributedGallery closed>"
        return (f"<oruscanner.DistributedGallery of {len(self)} entries in "
                f"{len(self._shards)} shards>")


def _store_source(url):
    """The keys and templates of the enrolment store at `url`, in the store's identify order."""
    from . import Store
    with Store(url or None) as store:
        keys, templates = store.gallery_source()
    keys = [tuple(key) for key in keys]
    templates = bytes(templates)
    if len(templates) != len(keys) * TEMPLATE_BYTES:
        raise OruError(f"the store gave {len(templates)} template bytes for {len(keys)} keys")
    return keys, templates


def _is_worker_fault(error):
    """Whether a task failed because its worker died or lost its shard, not by its own fault."""
    from distributed.scheduler import KilledWorker
    return isinstance(error, (ShardMissing, KilledWorker, OSError))


def _is_timeout(error):
    import asyncio
    return isinstance(error, (TimeoutError, asyncio.TimeoutError))


# The search of `oru identify --scheduler`: the probe's 256 bytes arrive on standard input, the
# report has the tool's form.
_SCHEDULER_ADDRESS = re.compile(r"(tcp|tls)://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):[0-9]{1,5}")


def _scheduler_address(text):
    if not _SCHEDULER_ADDRESS.fullmatch(text):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a scheduler address such as tcp://HOST:8786")
    return text


class _ToolArguments(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"oru: {message}\n")


def _arguments_of_tool(argv):
    parser = _ToolArguments(
        prog="python3 -m oruscanner.distributed",
        description="Searches a gallery on a Dask cluster for the probe template read from "
                    "standard input, as `oru identify --scheduler` does.")
    parser.add_argument("--scheduler", required=True, type=_scheduler_address)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--gallery", help="file of 256-byte templates")
    source.add_argument("--store", help="URL of the enrolment store")
    parser.add_argument("--level", type=int, default=DEFAULT_LEVEL, choices=range(10))
    parser.add_argument("--rotation", type=int, default=UNLIMITED_ROTATION,
                        choices=range(UNLIMITED_ROTATION + 1))
    parser.add_argument("--top", type=int, default=0)
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT)
    return parser.parse_args(argv)


def _read_gallery_file(path):
    with open(path, "rb") as file:
        data = file.read()
    if not data or len(data) % TEMPLATE_BYTES:
        raise OruError(f"{path}: a gallery file holds templates of 256 bytes one after another")
    return [data[offset:offset + TEMPLATE_BYTES] for offset in range(0, len(data), TEMPLATE_BYTES)]


def _best(gallery, probe, options):
    """The answer and the ranking the tool asks for. With a ranking, the answer is its first
    entry (the lowest index of the best score), as in the tool's own search: one pass over the
    cluster either way."""
    if not options.top:
        return gallery.identify(probe, options.level, options.rotation), []
    top = gallery.top(probe, options.top, options.rotation)
    threshold = level_threshold(options.level)
    best = top[0][1] if top else 0
    return SearchResult(top[0][0] if best >= threshold else None, best, threshold), top


def _search_report(gallery, probe, options, name):
    found, top = _best(gallery, probe, options)
    index = -1 if found.index is None else found.index
    if options.json:
        report = {"found": index, "name": None if index < 0 else name(index),
                  "threshold": found.threshold}
        if options.top:
            report["top"] = [{"index": entry, "name": name(entry), "score": score}
                             for entry, score in top]
        return json.dumps(report, indent=2)
    if index < 0:
        lines = [f"no match in {len(gallery)} templates (best score {found.score}, threshold "
                 f"{found.threshold})"]
    else:
        lines = [f"match: {name(index)} (index {index}, score {found.score}, threshold "
                 f"{found.threshold})"]
    lines += [f"{rank:4}. {name(entry)} (index {entry}, score {score})"
              for rank, (entry, score) in enumerate(top, 1)]
    return "\n".join(lines)


def _store_report(gallery, probe, options):
    """The report of `oru identify --db`, naming entries by the store's keys."""
    found, top = _best(gallery, probe, options)
    match = gallery.keys[found.index] if found.index is not None else None
    if options.json:
        report = {"id": None, "finger": None, "impression": None}
        if match is not None:
            report = dict(zip(("id", "finger", "impression"), match))
        report.update(score=found.score, threshold=found.threshold, matched=match is not None,
                      searched=len(gallery))
        report["top"] = [dict(zip(("id", "finger", "impression"), gallery.keys[entry]),
                              score=score) for entry, score in top]
        return json.dumps(report, indent=2)
    if match is not None:
        lines = [f"match: {match[0]} finger {match[1]} impression {match[2]} (score "
                 f"{found.score}, threshold {found.threshold})"]
    else:
        lines = [f"no match in {len(gallery)} enrolled templates (best score {found.score}, "
                 f"threshold {found.threshold})"]
    for rank, (entry, score) in enumerate(top, 1):
        identity, finger, impression = gallery.keys[entry]
        indent = " " * (3 if rank < 10 else 2)
        lines.append(f"{indent}{rank}. {identity} finger {finger} impression {impression} "
                     f"(score {score})")
    return "\n".join(lines)


def main(argv=None):
    options = _arguments_of_tool(argv)
    try:
        probe = Template.coerce(sys.stdin.buffer.read(), "probe")
        templates = _read_gallery_file(options.gallery) if options.gallery else ()
        from distributed import Client
        with Client(options.scheduler, timeout=options.timeout) as client, \
                DistributedGallery(client, templates, store=options.store,
                                   timeout=options.timeout) as gallery:
            if options.store is not None:
                print(_store_report(gallery, probe, options))
            else:
                file_name = os.path.basename(options.gallery)
                print(_search_report(gallery, probe, options,
                                     lambda index: f"{file_name}#{index}"))
    except (OSError, ValueError, OruError) as error:
        print(f"oru: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    # Through the package's module, so that workers find the functions they run by name.
    from oruscanner.distributed import main as run
    sys.exit(run())

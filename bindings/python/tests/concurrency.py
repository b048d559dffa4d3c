"""Running one piece of work on several Python threads at once, for tests of concurrent calls."""

import threading


def run_on_threads(work, count=4):
    """Calls work(offset) on `count` threads at once, offsets 0..count-1, and waits for them."""
    threads = [threading.Thread(target=work, args=(offset,)) for offset in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

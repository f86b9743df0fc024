#!/usr/bin/env python3
"""Requests URLs from a running `vdtool serve` with N clients on kept-alive connections and prints
tiles per second and the latency percentiles: load.py BASE CLIENTS SECONDS|once URLFILE.
'once' asks each URL once (cold tiles); a number of seconds cycles through them (warm tiles)."""
import http.client
import sys
import threading
import time
import urllib.parse


def main():
    base, clients, mode, url_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    paths = [line.strip() for line in open(url_file) if line.strip()]
    host = urllib.parse.urlparse(base)
    latencies, errors = [], [0]
    lock = threading.Lock()
    next_index = [0]
    deadline = None if mode == "once" else time.time() + float(mode)

    def client():
        conn = http.client.HTTPConnection(host.hostname, host.port, timeout=60)
        mine = []
        while True:
            with lock:
                i = next_index[0]
                next_index[0] += 1
            if deadline is None and i >= len(paths):
                break
            if deadline is not None and time.time() >= deadline:
                break
            path = paths[i % len(paths)]
            t = time.perf_counter()
            conn.request("GET", path)
            r = conn.getresponse()
            r.read()
            mine.append(time.perf_counter() - t)
            if r.status != 200:
                with lock:
                    errors[0] += 1
        conn.close()
        with lock:
            latencies.extend(mine)

    start = time.perf_counter()
    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    latencies.sort()
    n = len(latencies)
    pct = lambda p: latencies[min(n - 1, int(p * n))] * 1000
    print("%d clients: %d tiles in %.2f s = %.0f tiles/s, p50 %.1f ms, p99 %.1f ms, %d errors"
          % (clients, n, elapsed, n / elapsed, pct(0.5), pct(0.99), errors[0]))


if __name__ == "__main__":
    main()

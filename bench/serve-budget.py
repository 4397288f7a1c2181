#!/usr/bin/env python3
"""velkor-serve under a burst of large maps, with and without --max-memory:
for each budget given, a fresh server (synthetic source), LARGE GetMaps of
EDGE x EDGE pixels and three layers sent at once, and 0.5 s later a
256 x 256 map of one layer. Prints the small map's time, how many large
maps were done before it, the whole burst's time, and the server's peak RSS
(VmHWM). Not a test: it prints figures and checks nothing.

Usage: serve-budget.py BIN_DIR [--large N] [--edge PX] [--threads N] BUDGET_MB...
(BUDGET_MB 0: no budget)"""
import argparse
import os
import re
import subprocess
import threading
import time
import urllib.request

OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def get(url):
    start = time.monotonic()
    try:
        with OPENER.open(url, timeout=600) as res:
            res.read()
            status = res.status
    except urllib.error.HTTPError as e:
        status = e.code
    return status, time.monotonic() - start


def getmap(port, layers, west, edge):
    return ('http://127.0.0.1:%d/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=%s'
            '&STYLES=%s&CRS=CRS:84&BBOX=%.3f,50.0,%.3f,50.05&WIDTH=%d&HEIGHT=%d'
            '&FORMAT=image/png' % (port, layers, ',' * layers.count(','), west, west + 0.05,
                                   edge, edge))


def run(bin_dir, budget, large, edge, threads):
    log = open('/dev/null', 'wb')
    proc = subprocess.Popen([os.path.join(bin_dir, 'velkor-serve'), '--listen', '127.0.0.1:0',
                             '--quiet', '--threads', str(threads), '--max-memory', str(budget),
                             '--queue-timeout', '600', '--request-timeout', '600'],
                            stdout=log, stderr=subprocess.PIPE)
    line = proc.stderr.readline().decode()
    port = int(re.search(r'127\.0\.0\.1:(\d+)/', line).group(1))
    done = []
    lock = threading.Lock()

    def one(i):
        status, seconds = get(getmap(port, 'sat,map,hybrid', 5.0 + 0.1 * i, edge))
        with lock:
            done.append((status, seconds))

    start = time.monotonic()
    workers = [threading.Thread(target=one, args=(i,)) for i in range(large)]
    for w in workers:
        w.start()
    time.sleep(0.5)
    with lock:
        before = len(done)
    status, small = get(getmap(port, 'sat', 9.0, 256))
    for w in workers:
        w.join()
    burst = time.monotonic() - start
    with open('/proc/%d/status' % proc.pid) as f:
        peak = re.search(r'VmHWM:\s+(\d+) kB', f.read()).group(1)
    proc.terminate()
    proc.wait(60)
    failed = sum(1 for s, _ in done if s != 200) + (status != 200)
    print('--max-memory %5s: small map %6.2f s (%d of %d large done before it), burst %6.2f s, '
          'peak RSS %5d MB, %d failed' % (budget or 'none', small, before, large, burst,
                                          int(peak) // 1024, failed))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('bin_dir')
    parser.add_argument('--large', type=int, default=16)
    parser.add_argument('--edge', type=int, default=2048)
    parser.add_argument('--threads', type=int, default=4)
    parser.add_argument('budgets', type=int, nargs='+')
    args = parser.parse_args()
    for budget in args.budgets:
        run(args.bin_dir, budget, args.large, args.edge, args.threads)


if __name__ == '__main__':
    main()

"""An instance whose provider answers 502 behind the cluster's nginx must
not fail the client: scripts/serve-cluster.sh with 2 instances, one of them
started again with --source http against a tile host that answers every
tile with 502 Bad Gateway. Each GetMap that nginx hands to that instance
gets its 502 and is tried on the other (proxy_next_upstream http_502), so
every client gets its map; the access log shows the tries; the failing
instance's answer names no address of the tile host.

Usage: nginx_next_upstream_test.py BIN_DIR"""
import http.server
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster  # noqa: E402

MAPS = 8
SERVE_ARGS = ['--quiet', '--memory-cache', '16', '--threads', '2']


class BadGateway(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'bad gateway\n'
        self.send_response(502)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    bin_dir = sys.argv[1]
    serve = os.path.join(bin_dir, 'velkor-serve')
    work = tempfile.mkdtemp(prefix='velkor-next-upstream-')
    os.chmod(work, 0o711)  # nginx's workers run as nobody under root
    provider = http.server.ThreadingHTTPServer(('127.0.0.1', 0), BadGateway)
    threading.Thread(target=provider.serve_forever, daemon=True).start()
    provider_address = '127.0.0.1:%d' % provider.server_address[1]
    c = cluster.Cluster(bin_dir, os.path.join(work, 'run'), 2, SERVE_ARGS)
    bad = None
    problems = []
    try:
        # The second instance again on its port, now with the failing provider.
        index, pid, port = c.instances[1]
        os.kill(pid, signal.SIGTERM)
        for _ in range(200):
            if not cluster.alive(pid):
                break
            time.sleep(0.05)
        bad, _ = cluster.start_instance(
            serve, port, SERVE_ARGS + ['--source', 'http', '--connect-to', provider_address],
            os.path.join(work, 'bad.log'))

        direct = cluster.get('http://127.0.0.1:%d/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap'
                             '&LAYERS=map&STYLES=&CRS=CRS:84&BBOX=4.4,51.8,4.41,51.81&WIDTH=16'
                             '&HEIGHT=16&FORMAT=image/png' % port)
        if direct[0] != 502:
            problems.append('the failing instance answered %d, not 502' % direct[0])
        if provider_address.encode() in direct[2] or b'--' in direct[2]:
            problems.append('the 502 names the tile host or an option: %r' % direct[2])

        def fetch(i):
            west = 5.0 + 0.5 * i
            return cluster.get(c.url + '/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=sat'
                               '&STYLES=&CRS=CRS:84&BBOX=%.2f,50.0,%.2f,50.05&WIDTH=64&HEIGHT=64'
                               '&FORMAT=image/png' % (west, west + 0.05), timeout=120)

        with ThreadPoolExecutor(MAPS) as pool:
            answers = list(pool.map(fetch, range(MAPS)))
        for i, (status, headers, body) in enumerate(answers):
            if status != 200 or headers.get('Content-Type') != 'image/png':
                problems.append('map %d: %d %s' % (i, status, body[:200]))
        tried = [e for e in cluster.access_log(c.run_dir)
                 if e['target'].startswith('/wms?') and (port, 502) in e['tries']]
        if not tried:
            problems.append('nginx never met the failing instance: the test proved nothing')
        for e in tried:
            if e['status'] != 200 or e['tries'][-1][1] != 200:
                problems.append('after the 502: %r' % e)
        print('nginx-next-upstream: %d maps, %d first sent to the failing instance, all 200'
              % (MAPS, len(tried)) if not problems else 'nginx-next-upstream: failed')
    finally:
        if bad is not None:
            bad.terminate()
            bad.wait(30)
        status = c.stop()
        provider.shutdown()
        if status not in (0, None):
            problems.append('serve-cluster exited %s' % status)
    if problems:
        print('\n'.join(problems))
        print('run folder kept: ' + work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print('nginx-next-upstream: 1 passed, 0 failed')
    return 0


if __name__ == '__main__':
    sys.exit(main())

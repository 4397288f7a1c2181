"""The cluster under faults: scripts/serve-cluster.sh with 3 instances, 32
clients through nginx for SECONDS (default 30); at a third of the time one
instance is killed with SIGKILL, at two thirds started again on its port.

Passes when no client request failed and every answer equals the answer of
one lone instance to the same request (a wrong one is asked again, to tell
other pixels from other bytes); each instance's /metrics parses with
prometheus_client's parser and its request count equals what nginx's access
log says it answered, so that all of them together (with what the killed
instance answered before it died, which died with it) add up to what the
clients sent minus nginx's cache hits; a GetMap repeated with its ETag gets
304, from nginx and from an instance; the killed instance answered again
after its restart; and SIGTERM stops the script, nginx and its instances,
and nothing else (the test's own restarted instance lives on).

Usage: cluster_fault_test.py BIN_DIR [SECONDS]"""
import hashlib
import http.client
import os
import random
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

CLIENTS = 32
HOT = 48  # requests many clients repeat: nginx's cache answers them
SERVE_ARGS = ['--quiet', '--memory-cache', '64',
              '--threads', str(max(2, (os.cpu_count() or 2) // 3))]


def coverage(url):
    status, _, body = cluster.get(url + '/wms?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.3.0')
    assert status == 200, 'capabilities: %d' % status
    box = {}
    for edge in ('westBoundLongitude', 'eastBoundLongitude', 'southBoundLatitude',
                 'northBoundLatitude'):
        box[edge] = float(re.search(r'<%s>([^<]+)</%s>' % (edge, edge), body.decode()).group(1))
    return box


def target(box, i):
    """The i-th request: a 256 x 256 map of some layer somewhere inside the
    coverage, at one of three scales, mostly PNG."""
    rng = random.Random(i)
    size = rng.choice((0.02, 0.04, 0.08))
    west = rng.uniform(box['westBoundLongitude'], box['eastBoundLongitude'] - size)
    south = rng.uniform(box['southBoundLatitude'], box['northBoundLatitude'] - size)
    layer = rng.choice(('sat', 'map', 'hybrid'))
    fmt = 'image/jpeg' if rng.random() < 0.2 else 'image/png'
    return ('/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=%s&STYLES=&CRS=CRS:84'
            '&BBOX=%.6f,%.6f,%.6f,%.6f&WIDTH=256&HEIGHT=256&FORMAT=%s'
            % (layer, west, south, west + size, south + size, fmt))


class Clients:
    """CLIENTS threads, each on its own keep-alive connection to nginx."""

    def __init__(self, port, box):
        self.port = port
        self.box = box
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.next_fresh = HOT
        self.sent = 0
        self.failures = []  # (target, what went wrong)
        self.answers = {}  # target -> set of (content type, sha256)

    def pick(self, rng):
        if rng.random() < 0.3:
            return target(self.box, rng.randrange(HOT))
        with self.lock:
            i = self.next_fresh
            self.next_fresh += 1
        return target(self.box, i)

    def run(self, seed):
        rng = random.Random(1000 + seed)
        conn = http.client.HTTPConnection('127.0.0.1', self.port, timeout=120)
        while not self.stop.is_set():
            path = self.pick(rng)
            with self.lock:
                self.sent += 1
            try:
                conn.request('GET', path)
                res = conn.getresponse()
                body = res.read()
                kind = res.getheader('Content-Type', '')
                if res.status != 200 or not kind.startswith('image/'):
                    self.fail(path, 'HTTP %d %s: %s' % (res.status, kind, body[:200]))
                    continue
                digest = hashlib.sha256(body).hexdigest()
                with self.lock:
                    self.answers.setdefault(path, set()).add((kind, digest))
            except Exception as e:  # noqa: BLE001 - every failure counts
                self.fail(path, '%s: %s' % (type(e).__name__, e))
                conn.close()
                conn = http.client.HTTPConnection('127.0.0.1', self.port, timeout=120)
        conn.close()

    def fail(self, path, what):
        with self.lock:
            self.failures.append((path, what))


def reference_answers(serve, work, paths):
    """Each request's answer from one lone instance."""
    proc, port = cluster.start_instance(serve, 0, SERVE_ARGS, os.path.join(work, 'lone.log'))
    try:
        def one(path):
            status, headers, body = cluster.get('http://127.0.0.1:%d%s' % (port, path))
            assert status == 200, 'the lone instance answered %d to %s' % (status, path)
            return path, (headers.get('Content-Type'), hashlib.sha256(body).hexdigest())
        with ThreadPoolExecutor(16) as pool:
            return dict(pool.map(one, paths))
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)


def pixels_of(body):
    """The bands of an image's bytes as GDAL decodes them."""
    from osgeo import gdal
    name = '/vsimem/answer-%d' % threading.get_ident()
    gdal.FileFromMemBuffer(name, body)
    try:
        ds = gdal.Open(name)
        return [ds.GetRasterBand(b + 1).ReadRaster() for b in range(ds.RasterCount)]
    finally:
        gdal.Unlink(name)


def why_different(serve, work, cluster_url, path):
    """For a wrong answer: whether the cluster's image and a new lone
    instance's differ in their pixels or only in their bytes."""
    proc, port = cluster.start_instance(serve, 0, SERVE_ARGS, os.path.join(work, 'again.log'))
    try:
        _, _, alone = cluster.get('http://127.0.0.1:%d%s' % (port, path))
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
    _, _, through = cluster.get(cluster_url + path)
    if alone == through:
        return 'asked again, the cluster and a new lone instance give the same bytes'
    if pixels_of(alone) == pixels_of(through):
        return 'asked again, the same pixels in other bytes'
    return 'asked again, other pixels'


def main():
    bin_dir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    serve = os.path.join(bin_dir, 'velkor-serve')
    work = tempfile.mkdtemp(prefix='velkor-scale-')
    os.chmod(work, 0o711)  # nginx's workers run as nobody under root
    run_dir = os.path.join(work, 'run')
    restarted = None
    problems = []
    c = None
    try:
        c = cluster.Cluster(bin_dir, run_dir, 3, SERVE_ARGS)
        box = coverage(c.url)
        victim = c.instances[1]
        victim_port = victim[2]

        clients = Clients(c.port, box)
        threads = [threading.Thread(target=clients.run, args=(k,)) for k in range(CLIENTS)]
        start = time.monotonic()
        for t in threads:
            t.start()
        time.sleep(max(0.0, start + seconds / 3 - time.monotonic()))
        os.kill(victim[1], signal.SIGKILL)
        killed_at = time.time()
        print('cluster-fault: killed instance %d (pid %d, port %d) at %.1f s'
              % (victim[0], victim[1], victim_port, time.monotonic() - start))
        time.sleep(max(0.0, start + 2 * seconds / 3 - time.monotonic()))
        # Between the two lives nothing can end on the victim: the middle
        # tells an answer of its first life from one of its second.
        restarted_at = (killed_at + time.time()) / 2
        restarted, _ = cluster.start_instance(serve, victim_port, SERVE_ARGS,
                                              os.path.join(work, 'restarted.log'))
        print('cluster-fault: started it again (pid %d) at %.1f s'
              % (restarted.pid, time.monotonic() - start))
        time.sleep(max(0.0, start + seconds - time.monotonic()))
        clients.stop.set()
        for t in threads:
            t.join(180)
        print('cluster-fault: %d requests from %d clients in %.1f s, %d distinct'
              % (clients.sent, CLIENTS, time.monotonic() - start, len(clients.answers)))

        # No request failed.
        for path, what in clients.failures[:10]:
            problems.append('failed: %s: %s' % (path, what))
        if clients.failures:
            problems.append('%d of %d requests failed' % (len(clients.failures), clients.sent))

        # The counters against nginx's log, before any further request.
        entries = [e for e in cluster.access_log(run_dir) if e['target'].startswith('/wms')]
        sent = clients.sent + 1  # and the capabilities asked for above
        if len(entries) != sent:
            problems.append('nginx logged %d requests at /wms, the clients sent %d'
                            % (len(entries), sent))
        hits = sum(1 for e in entries if e['cache'] == 'HIT')
        answered = {}  # (port, life) -> count; life 1 of the victim is after its restart
        for e in entries:
            for port, status in e['tries']:
                if status in (0, 502, 504):
                    continue  # refused, reset or timed out: nginx went on to the next
                life = 1 if port == victim_port and e['msec'] >= restarted_at else 0
                answered[(port, life)] = answered.get((port, life), 0) + 1
        first_life = answered.get((victim_port, 0), 0)
        counted = 0
        for index, _, port in c.instances:
            families = cluster.metrics(port)
            n = cluster.wms_requests(families)
            counted += n
            expected = answered.get((port, 1 if port == victim_port else 0), 0)
            print('cluster-fault: instance %d counts %d requests, nginx sent it %d%s'
                  % (index, n, expected, ' since its restart' if port == victim_port else ''))
            if n != expected:
                problems.append('instance %d counts %d requests, nginx logged %d answered by it'
                                % (index, n, expected))
            if 'velkor_getmap_duration_seconds' not in families:
                problems.append('instance %d has no GetMap histogram' % index)
        print('cluster-fault: %d sent - %d cache hits = %d; the instances count %d, and the '
              'killed one had answered %d before it died'
              % (sent, hits, sent - hits, counted, first_life))
        if counted + first_life != sent - hits:
            problems.append('the counters add up to %d, not %d sent - %d hits'
                            % (counted + first_life, sent, hits))
        if hits == 0:
            problems.append('nginx answered nothing from its cache')
        if first_life == 0:
            problems.append('the killed instance had answered nothing before it was killed')
        back = [e for e in entries if e['msec'] >= restarted_at and
                any(p == victim_port and s == 200 for p, s in e['tries'])]
        if not back:
            problems.append('the restarted instance got no request: not back in the rotation')
        retried = sum(1 for e in entries if e['msec'] >= killed_at and
                      any(p == victim_port and s in (0, 502, 504) for p, s in e['tries']))
        print('cluster-fault: %d requests went on from the dead instance to another; %d reached '
              'it after its restart' % (retried, len(back)))

        # Every answer equals the lone instance's answer to the same request.
        reference = reference_answers(serve, work, list(clients.answers))
        wrong = [p for p, got in clients.answers.items() if got != {reference[p]}]
        for path in wrong[:5]:
            problems.append('wrong image for %s: %s, alone %s; %s'
                            % (path, clients.answers[path], reference[path],
                               why_different(serve, work, c.url, path)))
        if wrong:
            problems.append('%d of %d requests got another image than one instance gives'
                            % (len(wrong), len(clients.answers)))

        # A repeated GetMap with its ETag: 304 from nginx's cache and from an
        # instance itself, with no body.
        hot = target(box, 0)
        for where, base in (('nginx', c.url), ('an instance', 'http://127.0.0.1:%d'
                                                % c.instances[0][2])):
            status, headers, body = cluster.get(base + hot)
            tag = headers.get('ETag')
            if status != 200 or not tag or headers.get('Cache-Control') != 'public, max-age=3600':
                problems.append('%s: GetMap %d, ETag %s, Cache-Control %s'
                                % (where, status, tag, headers.get('Cache-Control')))
                continue
            status, headers, body = cluster.get(base + hot, {'If-None-Match': tag})
            if status != 304 or body:
                problems.append('%s: the GetMap with If-None-Match %s answered %d with %d bytes'
                                % (where, tag, status, len(body)))

        # SIGTERM stops the script and what it started, and nothing else.
        pids = [pid for _, pid, _ in c.instances if pid != victim[1]] + [c.nginx_pid()]
        code = c.stop()
        if code != 0:
            problems.append('serve-cluster.sh exited with %s after SIGTERM' % code)
        left = [pid for pid in pids if cluster.alive(pid)]
        if left:
            problems.append('still running after the stop: %s' % left)
        if restarted.poll() is not None or not cluster.alive(restarted.pid):
            problems.append('the stop ended the restarted instance, which it had not started')
    except Exception as e:  # noqa: BLE001
        problems.append('%s: %s' % (type(e).__name__, e))
    finally:
        if c is not None and c.proc.poll() is None:
            c.proc.kill()
        if restarted is not None and restarted.poll() is None:
            restarted.send_signal(signal.SIGTERM)
            restarted.wait(30)
        if problems and c is not None:
            sys.stderr.write(c.log()[-3000:])
            try:
                with open(os.path.join(run_dir, 'error.log'), errors='replace') as f:
                    sys.stderr.write(f.read()[-3000:])
            except OSError:
                pass
        shutil.rmtree(work, ignore_errors=True)

    for p in problems:
        print('cluster-fault: ' + p, file=sys.stderr)
    if problems:
        print('cluster-fault: 0 passed, 1 failed')
        return 1
    print('cluster-fault: 1 passed, 0 failed')
    return 0


if __name__ == '__main__':
    sys.exit(main())

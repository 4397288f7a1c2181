"""The cluster of scripts/serve-cluster.sh as the scale tests drive it: the
script started on a free port with a run folder of the test's, its
instances (index, pid, port) read from that folder, nginx's access log
parsed, velkor-serve's /metrics parsed with prometheus_client's parser."""
import os
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def no_proxy_env():
    return {k: v for k, v in os.environ.items() if 'proxy' not in k.lower()}


# Straight to the address, whatever proxy the environment names.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def get(url, headers=None, timeout=60):
    """(status, headers, body) of a GET; HTTP errors are answers too."""
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with OPENER.open(request, timeout=timeout) as res:
            return res.status, res.headers, res.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


class Cluster:
    def __init__(self, bin_dir, run_dir, instances, serve_args, tries=3):
        self.serve = os.path.join(bin_dir, 'velkor-serve')
        self.run_dir = run_dir
        self.serve_args = list(serve_args)
        self._lines = []
        self._lock = threading.Lock()
        for attempt in range(tries):
            self.port = free_port()
            self.proc = subprocess.Popen(
                ['bash', os.path.join(ROOT, 'scripts/serve-cluster.sh'),
                 '--instances', str(instances), '--port', str(self.port),
                 '--serve', self.serve, '--run-dir', run_dir, *self.serve_args],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                env=no_proxy_env())
            reader = threading.Thread(target=self._read, daemon=True)
            reader.start()
            deadline = time.monotonic() + 180
            while time.monotonic() < deadline and self.proc.poll() is None:
                if 'serve-cluster: ready' in self.log():
                    break
                time.sleep(0.05)
            if 'serve-cluster: ready' in self.log():
                break
            self.proc.wait(30)
            reader.join(5)
            # Another process may have taken the port between the probe and nginx.
            if 'Address already in use' not in self.log() or attempt + 1 == tries:
                raise RuntimeError('serve-cluster did not start:\n' + self.log())
            self._lines = []
        self.url = 'http://127.0.0.1:%d' % self.port
        self.instances = []  # [index, pid, port]
        with open(os.path.join(run_dir, 'instances')) as f:
            for line in f:
                index, pid, port = (int(v) for v in line.split())
                self.instances.append([index, pid, port])

    def _read(self):
        for line in self.proc.stderr:
            with self._lock:
                self._lines.append(line.decode('utf-8', 'replace'))

    def log(self):
        with self._lock:
            return ''.join(self._lines)

    def nginx_pid(self):
        with open(os.path.join(self.run_dir, 'nginx.pid')) as f:
            return int(f.read().strip())

    def stop(self, timeout=60):
        """SIGTERM to the script; its exit status (None if it did not end)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                return None
        return self.proc.returncode


def start_instance(serve, port, args, log_path):
    """velkor-serve on 127.0.0.1:port (0: any); (process, port)."""
    log = open(log_path, 'wb')
    port_file = log_path + '.port'
    if os.path.exists(port_file):
        os.remove(port_file)
    proc = subprocess.Popen([serve, '--listen', '127.0.0.1:%d' % port, '--port-file', port_file,
                             *args],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                            env=no_proxy_env())
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(port_file):
            with open(port_file) as f:
                return proc, int(f.read())
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    proc.kill()
    with open(log_path, errors='replace') as f:
        raise RuntimeError('velkor-serve did not start on port %d: %s' % (port, f.read()))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended; only its parent has not read its status yet.
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().split(')')[-1].split()[0] != 'Z'
    except FileNotFoundError:
        return False


LOG_LINE = re.compile(r'^\S+ \[[^\]]*\] (?P<msec>[\d.]+) "(?P<method>\S+) (?P<target>\S+) [^"]*" '
                      r'(?P<status>\d+) \d+ cache=(?P<cache>\S+) upstream="(?P<addrs>[^"]*)" '
                      r'upstream_status="(?P<statuses>[^"]*)"')


def access_log(run_dir):
    """nginx's lines: dicts with msec, target, status, cache and tries, the
    (port, status) of every instance nginx tried, in order."""
    entries = []
    with open(os.path.join(run_dir, 'access.log')) as f:
        for line in f:
            m = LOG_LINE.match(line)
            if not m:
                raise AssertionError('unexpected access log line: ' + line)
            tries = []
            if m['addrs'] != '-':
                addrs = re.split(r', | : ', m['addrs'])
                statuses = re.split(r', | : ', m['statuses'])
                for addr, status in zip(addrs, statuses):
                    port = int(addr.rsplit(':', 1)[1]) if ':' in addr else 0
                    tries.append((port, int(status) if status.isdigit() else 0))
            entries.append({'msec': float(m['msec']), 'target': m['target'],
                            'status': int(m['status']), 'cache': m['cache'], 'tries': tries})
    return entries


def metrics(port):
    """{metric family name: [(labels, value)]} of an instance's /metrics."""
    status, headers, body = get('http://127.0.0.1:%d/metrics' % port)
    if status != 200:
        raise AssertionError('/metrics answered %d' % status)
    if not headers.get('Content-Type', '').startswith('text/plain; version=0.0.4'):
        raise AssertionError('/metrics media type: %s' % headers.get('Content-Type'))
    families = {}
    for family in text_string_to_metric_families(body.decode('utf-8')):
        families[family.name] = [(s.labels, s.value) for s in family.samples]
    return families


def wms_requests(families):
    """Requests an instance answered at /wms (every WMS operation)."""
    total = 0
    for labels, value in families.get('velkor_requests', []):
        if labels.get('operation') in ('GetMap', 'GetCapabilities', 'other'):
            total += value
    return int(total)

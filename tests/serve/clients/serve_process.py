"""velkor-serve started on a free loopback port for the client tests."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time


# A line of the combined access log: client, -, -, [time], "request",
# status, bytes, "referer", "user agent", seconds.
ACCESS_LINE = re.compile(r'^\S+ - - \[[^\]]*\] "(?P<method>\S+) (?P<target>\S+) [^"]*" '
                         r'(?P<status>\d{3}) ', re.MULTILINE)


class ServeProcess:
    def __init__(self, bin_dir, *args):
        env = {k: v for k, v in os.environ.items() if 'proxy' not in k.lower()}
        self._scratch = tempfile.mkdtemp()
        port_file = os.path.join(self._scratch, 'port')
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, 'velkor-serve'), '--listen', '127.0.0.1:0',
             '--port-file', port_file, *args],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self._log = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.port = None
        deadline = time.monotonic() + 30
        while self.port is None and time.monotonic() < deadline:
            if os.path.exists(port_file):
                with open(port_file) as f:
                    self.port = int(f.read())
            elif self.proc.poll() is not None:
                break
            time.sleep(0.02)
        if self.port is None:
            self.stop()
            raise RuntimeError('velkor-serve did not start: ' + self.log())
        self.url = 'http://127.0.0.1:%d' % self.port

    def _read(self):
        for line in self.proc.stderr:
            with self._lock:
                self._log.append(line.decode('utf-8', 'replace'))

    def log(self):
        with self._lock:
            return ''.join(self._log)

    def requests(self, since=0):
        """The access log from offset since of log(), a line a request as
        'METHOD TARGET STATUS', for the tests to match."""
        lines = []
        for m in ACCESS_LINE.finditer(self.log()[since:]):
            lines.append('%s %s %s' % (m['method'], m['target'], m['status']))
        return '\n'.join(lines) + '\n'

    def rss_peak_kib(self):
        with open('/proc/%d/status' % self.proc.pid) as status:
            for line in status:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1])
        return 0

    def stop(self, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)
        shutil.rmtree(self._scratch, ignore_errors=True)
        return self.proc.returncode

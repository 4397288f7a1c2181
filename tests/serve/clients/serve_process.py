"""velkor-serve started on a free loopback port for the client tests."""
import os
import re
import signal
import subprocess
import threading
import time


class ServeProcess:
    def __init__(self, bin_dir, *args):
        env = {k: v for k, v in os.environ.items() if 'proxy' not in k.lower()}
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, 'velkor-serve'), '--listen', '127.0.0.1:0', *args],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self._log = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.port = None
        deadline = time.monotonic() + 30
        while self.port is None and time.monotonic() < deadline:
            m = re.search(r'listening on http://127\.0\.0\.1:(\d+)/', self.log())
            if m:
                self.port = int(m.group(1))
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
        return self.proc.returncode

"""nginx's cache in front of the cluster never hands one client's encoding
or part of an answer to another: scripts/serve-cluster.sh with 2 instances,
then, each through nginx, in an order that puts every kind of answer in the
cache first:

- the capabilities asked for with gzip, then without Accept-Encoding, with
  gzip refused, with gzip again: each client gets the encoding it asked for
  (and the later ones from the cache);
- a map asked for with a Range first: the range is a correct 206 or the
  whole map, and a plain request then gets the whole map, equal to a lone
  instance's;
- two maps of one size and other boxes: other bytes and other tags.

Usage: cluster_cache_test.py BIN_DIR"""
import gzip
import http.client
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster  # noqa: E402

CAPABILITIES = '/wms?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.3.0'
MAP = ('/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=map&STYLES=&CRS=CRS:84'
       '&BBOX=%s&WIDTH=256&HEIGHT=256&FORMAT=image/png')


def ask(port, path, headers):
    """(status, headers, body) of a GET with exactly these request fields
    (and Host): no Accept-Encoding unless given."""
    conn = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    try:
        conn.putrequest('GET', path, skip_accept_encoding=True)
        for name, value in headers.items():
            conn.putheader(name, value)
        conn.endheaders()
        res = conn.getresponse()
        return res.status, res.headers, res.read()
    finally:
        conn.close()


def main():
    bin_dir = sys.argv[1]
    work = tempfile.mkdtemp(prefix='velkor-cache-')
    os.chmod(work, 0o711)  # nginx's workers run as nobody under root
    problems = []
    c = None
    try:
        c = cluster.Cluster(bin_dir, os.path.join(work, 'run'), 2, ['--quiet', '--threads', '2'])
        _, _, plain_doc = ask(c.instances[0][2], CAPABILITIES, {})
        if not plain_doc.startswith(b'<?xml'):
            problems.append('an instance sent the capabilities coded without being asked')

        # (what the client sends, whether it gets gzip)
        clients = [
            ({'Accept-Encoding': 'gzip, deflate'}, True),
            ({}, False),
            ({'Accept-Encoding': 'gzip;q=0, identity'}, False),
            ({'Accept-Encoding': 'identity'}, False),
            ({'Accept-Encoding': 'br, gzip'}, True),
            ({}, False),
        ]
        for fields, coded in clients:
            status, headers, body = ask(c.port, CAPABILITIES, fields)
            what = '%s (cache %s)' % (fields or 'no Accept-Encoding', headers['X-Cache-Status'])
            if status != 200:
                problems.append('%s: status %d' % (what, status))
                continue
            encoding = headers.get('Content-Encoding')
            if coded:
                if encoding != 'gzip' or not body.startswith(b'\x1f\x8b'):
                    problems.append('%s: expected gzip, got %s' % (what, encoding))
                    continue
                body = gzip.decompress(body)
            elif encoding is not None or not body.startswith(b'<?xml'):
                problems.append('%s: expected the plain document, got %s' % (what, encoding))
                continue
            if body != plain_doc.replace(b':%d/' % c.instances[0][2], b':%d/' % c.port):
                problems.append('%s: another document' % what)
            print('cluster-cache: %s: %s, cache %s'
                  % (fields or 'no Accept-Encoding', encoding or 'identity',
                     headers['X-Cache-Status']))
        hits = [ask(c.port, CAPABILITIES, f)[1]['X-Cache-Status'] for f, _ in clients]
        if 'HIT' not in hits:
            problems.append('nginx never answered the capabilities from its cache: %s' % hits)

        # A range first, then the whole map.
        first = MAP % '4.4,51.8,4.44,51.84'
        _, _, whole = ask(c.instances[1][2], first, {})
        status, headers, part = ask(c.port, first, {'Range': 'bytes=0-99'})
        if status == 206:
            if part != whole[:100] or headers['Content-Range'] != 'bytes 0-99/%d' % len(whole):
                problems.append('the 206 is not the first 100 bytes of the map')
        elif status != 200 or part != whole:
            problems.append('a Range request got %d with %d bytes' % (status, len(part)))
        for _ in range(2):
            status, headers, body = ask(c.port, first, {})
            if status != 200 or body != whole:
                problems.append('after a range the map came back as %d with %d of %d bytes '
                                '(cache %s)' % (status, len(body), len(whole),
                                                headers['X-Cache-Status']))

        # Same size, other box: another map, another tag.
        other = MAP % '4.5,51.9,4.54,51.94'
        tags = [ask(c.port, path, {})[1]['ETag'] for path in (first, other)]
        if tags[0] == tags[1] or not tags[0]:
            problems.append('two maps of other boxes share the tag %s' % tags[0])
    finally:
        if c is not None:
            c.stop()
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print('cluster-cache: ' + problem)
    if problems:
        print('cluster-cache: 0 passed, 1 failed')
        return 1
    print('cluster-cache: 1 passed, 0 failed')
    return 0


if __name__ == '__main__':
    sys.exit(main())

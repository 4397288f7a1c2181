/*
 * Turns the command line into ServeOptions, or into one line that says what is wrong with it, and
 * holds the help text. A loop reads one option at a time through host::ReadOptionWord, which gets
 * KindOf to learn whether a name takes a value; flags are then handled in one block and valued
 * options in one chain of comparisons. Values are stored as they are read, some refused ones
 * included, so the options count only once ok is set. Rules that tie options together wait until
 * the loop has ended, which makes the order on the command line irrelevant to them.
 */
#include "serve/cli/serve_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "host/options/option_value.h"
#include "host/options/option_word.h"
#include "serve/service/public_base.h"

namespace velkor::serve {

namespace {

// The whole-number options come through here, each with its own range. The range and the text of
// its error message are written separately at the call, so a new limit has to go into both, and
// into the help where it is named there.
bool ParseLong(const std::string& text, long min, long max, long& out) {
  return host::ReadInteger(text, min, max, out);
}

// minPort is what tells the two callers apart: --listen passes 0, since a listener on port 0 takes
// a free port, while --connect-to passes 1, since nothing can be reached at port 0.
bool ParseHostPort(const std::string& text, std::string& host, long& port, long minPort) {
  return host::ReadHostPort(text, host, port, minPort);
}

// A new option needs its name here as well as a branch in ParseServeCommandLine. With the branch
// alone it stays Unknown; with the name alone it would be accepted and do nothing, as the chain
// there has no final else.
host::OptionKind KindOf(const std::string& name) {
  static const char* const kFlags[] = {"--help", "-h", "--version", "--quiet", "-q", "--offline"};
  static const char* const kValued[] = {
      "--listen", "--source", "--plugin", "--cache", "--connect-to", "--jobs", "--threads",
      "--memory-cache", "--max-size", "--max-age", "--drain", "--timeout", "--retries",
      "--stop-timeout", "--request-timeout", "--queue-timeout", "--max-memory", "--max-queue",
      "--public-url", "--trusted-proxy",
      // the front
      "--access-log", "--port-file", "--cors", "--max-connections", "--max-client-connections",
      "--keep-alive"};
  for (const char* f : kFlags) {
    // Names are compared whole, so --mem is Unknown and not short for --memory-cache.
    if (name == f) return host::OptionKind::Flag;
  }
  for (const char* v : kValued) {
    if (name == v) return host::OptionKind::Valued;
  }
  return host::OptionKind::Unknown;
}

}  // namespace

ParsedServeCommandLine ParseServeCommandLine(const std::vector<std::string>& args) {
  ParsedServeCommandLine parsed;
  // o and error refer into parsed, so each return below carries whatever was read up to then.
  ServeOptions& o = parsed.options;
  // The compiler joins the two literals, so VELKOR_SERVE_VERSION has to be a string literal and
  // not a variable.
  o.http.userAgent = "velkor-serve/" VELKOR_SERVE_VERSION;
  // A client waits for its map: a tile gets two short tries, not four long
  // ones.
  o.http.timeoutMs = 10000;
  o.http.connectTimeoutMs = 5000;
  o.http.retries = 1;
  std::string& error = parsed.error;
  std::string httpOnly;  // the first option given that needs --source http
  bool cacheGiven = false;
  // Records a refused value unless an earlier mistake is already there. For --jobs 0 the text is:
  // --jobs: expected 1 to 64 transfers, got '0'. It does not leave the loop, and the caller's
  // branch goes on after it.
  auto bad = [&](const std::string& name, const std::string& expected, const std::string& got) {
    if (error.empty()) error = name + ": expected " + expected + ", got '" + got + "'";
  };

  host::OptionWord word;
  std::string wordError;
  // The loop has no step of its own: it relies on ReadOptionWord to move i, past a refused word
  // too, or the continue below would come back to the same word for ever.
  for (std::size_t i = 0; i < args.size();) {
    // The first mistake is kept, but the rest is read: --help may follow it.
    if (!host::ReadOptionWord(args, i, KindOf, word, wordError)) {
      if (error.empty()) error = wordError;
      continue;
    }
    const std::string& name = word.name;
    // No value means a flag. An empty value is still a value and is left to the branches below to
    // judge.
    if (!word.value) {
      if (name == "--help" || name == "-h") o.help = true;
      if (name == "--version") o.version = true;
      if (name == "--quiet" || name == "-q") o.quiet = true;
      if (name == "--offline") {
        o.http.offline = true;
        // Only the first such option is remembered, so --jobs 4 --offline without the http source
        // complains about --jobs.
        if (httpOnly.empty()) httpOnly = name;
      }
      continue;
    }
    const std::string& v = *word.value;
    // Fresh for each option, so that no number is carried over from the one before.
    long n = 0;
    if (name == "--listen") {
      std::string host;
      if (!ParseHostPort(v, host, n, 0)) {
        bad(name, "ADDRESS:PORT such as 127.0.0.1:8080", v);
      } else {
        // Host and port are replaced together and only when both were read, so a refused value
        // leaves the earlier pair whole.
        o.host = host;
        o.port = static_cast<int>(n);
      }
    } else if (name == "--source") {
      if (v == "synthetic") {
        o.source = ServeSource::Synthetic;
      } else if (v == "synthetic:photo") {
        o.source = ServeSource::SyntheticPhoto;
      } else if (v == "http") {
        o.source = ServeSource::Http;
      } else {
        bad(name, "synthetic, synthetic:photo or http", v);
      }
    } else if (name == "--plugin") {
      if (v.empty()) bad(name, "the plug-in library's file", v);
      // Assigned even when just refused, as in many branches below. The recorded error keeps ok
      // from being set, unless --help or --version clears it.
      o.plugin = v;
    } else if (name == "--cache") {
      if (v.empty()) bad(name, "a folder", v);
      o.http.cacheDir = v;
      // Noted apart from cacheDir for the --offline rule after the loop, which asks whether the
      // option was given at all.
      cacheGiven = true;
      if (httpOnly.empty()) httpOnly = name;
    } else if (name == "--connect-to") {
      std::string host;
      if (!ParseHostPort(v, host, n, 1)) bad(name, "HOST:PORT", v);
      // The parsing above is only a check: its host and port are dropped, and connectTo keeps the
      // text as one HOST:PORT string.
      o.http.connectTo = v;
      if (httpOnly.empty()) httpOnly = name;
    } else if (name == "--jobs") {
      if (!ParseLong(v, 1, 64, n)) bad(name, "1 to 64 transfers", v);
      o.http.jobs = static_cast<int>(n);
      if (httpOnly.empty()) httpOnly = name;
    } else if (name == "--timeout") {
      double seconds = 0;
      // Fractions of a second are allowed. Written as !(seconds > 0), the test refuses zero and
      // negative values and would refuse a NaN too, which a plain seconds <= 0 lets through.
      if (!host::ReadFinite(v, seconds) || !(seconds > 0) || seconds > 3600) {
        bad(name, "seconds, up to 3600", v);
      } else {
        // Rounded up so that a tiny value never becomes 0, which libcurl takes as no time limit:
        // 0.0001 s is 0.1 ms and gives 1 ms.
        o.http.timeoutMs = static_cast<long>(std::ceil(seconds * 1000));
        // Connecting may not outlast the whole transfer: --timeout 3 lowers the 5000 ms to 3000,
        // while --timeout 30 leaves them at 5000.
        o.http.connectTimeoutMs = std::min(o.http.connectTimeoutMs, o.http.timeoutMs);
      }
      if (httpOnly.empty()) httpOnly = name;
    } else if (name == "--retries") {
      if (!ParseLong(v, 0, 10, n)) bad(name, "0 to 10", v);
      // Counts the attempts after the first: 0 means a single try, and the default of 1 means two.
      o.http.retries = static_cast<int>(n);
      if (httpOnly.empty()) httpOnly = name;
    } else if (name == "--threads") {
      if (!ParseLong(v, 1, 1024, n)) bad(name, "1 to 1024 workers", v);
      o.threads = static_cast<int>(n);
    } else if (name == "--memory-cache") {
      if (!ParseLong(v, 0, 1 << 20, n)) bad(name, "megabytes, 0 to 1048576", v);
      // Megabytes to bytes: 512 becomes 536870912. The largest value allowed, 1048576, gives 2 to
      // the 40th, so this needs a 64-bit size_t.
      o.memoryCacheBytes = static_cast<std::size_t>(n) << 20;
    } else if (name == "--max-age") {
      if (!ParseLong(v, 0, 31536000, n)) bad(name, "seconds, 0 to 31536000 (a year)", v);
      o.maxAgeSeconds = static_cast<int>(n);
    } else if (name == "--drain") {
      if (!ParseLong(v, 0, 3600, n)) bad(name, "seconds, 0 to 3600", v);
      o.drainSeconds = static_cast<int>(n);
    } else if (name == "--access-log") {
      if (v.empty()) bad(name, "a file", v);
      o.accessLogPath = v;
    } else if (name == "--port-file") {
      if (v.empty()) bad(name, "a file", v);
      o.portFile = v;
    } else if (name == "--cors") {
      if (v != "on" && v != "off") bad(name, "on or off", v);
      o.cors = v != "off";
    } else if (name == "--max-connections") {
      if (!ParseLong(v, 1, 1000000, n)) bad(name, "1 to 1000000 connections", v);
      o.maxConnections = static_cast<int>(n);
    } else if (name == "--max-client-connections") {
      // The range starts at 0 here, unlike that of --max-connections, because 0 stands for no cap
      // per address.
      if (!ParseLong(v, 0, 1000000, n)) bad(name, "0 to 1000000 connections", v);
      o.maxClientConnections = static_cast<int>(n);
    } else if (name == "--keep-alive") {
      if (!ParseLong(v, 1, 3600, n)) bad(name, "seconds, 1 to 3600", v);
      o.keepAliveSeconds = static_cast<int>(n);
    } else if (name == "--stop-timeout") {
      if (!ParseLong(v, 0, 3600, n)) bad(name, "seconds, 0 to 3600", v);
      o.stopTimeoutSeconds = static_cast<int>(n);
    } else if (name == "--request-timeout") {
      // Here and for --queue-timeout 0 switches the limit off, as the message says. The message of
      // --stop-timeout gives 0 no such meaning, so the three should not be read alike.
      if (!ParseLong(v, 0, 3600, n)) bad(name, "seconds, 0 to 3600 (0: none)", v);
      o.requestTimeoutSeconds = static_cast<int>(n);
    } else if (name == "--queue-timeout") {
      if (!ParseLong(v, 0, 3600, n)) bad(name, "seconds, 0 to 3600 (0: none)", v);
      o.queueTimeoutSeconds = static_cast<int>(n);
    } else if (name == "--max-memory") {
      if (!ParseLong(v, 0, 1 << 24, n)) bad(name, "megabytes, 0 to 16777216 (0: no budget)", v);
      // The same shift as for --memory-cache, with a higher top: 16777216 MB comes to 2 to the
      // 44th bytes. 0 stands for no budget, not for an empty one.
      o.maxMemoryBytes = static_cast<std::size_t>(n) << 20;
    } else if (name == "--max-queue") {
      if (!ParseLong(v, 1, 1 << 20, n)) bad(name, "1 to 1048576 maps", v);
      o.maxQueued = static_cast<int>(n);
    } else if (name == "--public-url") {
      PublicBase base;
      std::string why;
      // A check at start-up only: base is dropped and the text itself is kept, so whoever needs
      // the address in parts has to parse publicUrl again. why goes into the message in brackets.
      if (!ParsePublicUrl(v, base, why))
        bad(name, "an address such as https://maps.example/velkor (" + why + ")", v);
      o.publicUrl = v;
    } else if (name == "--trusted-proxy") {
      if (!IsIpAddress(v)) bad(name, "an IPv4 or IPv6 address", v);
      // The one option that adds up when repeated; for the other valued ones the last value given
      // wins. Only literal addresses pass, not host names.
      o.trustedProxies.push_back(v);
    } else if (name == "--max-size") {
      if (!ParseLong(v, 1, 16384, n)) bad(name, "pixels, 1 to 16384", v);
      // Limits each edge and not the area: at 16384 a square map has 268435456 pixels, which is
      // where --max-memory comes in.
      o.maxEdgePx = static_cast<int>(n);
    }
  }
  // --help wins over every other error.
  if (o.help || o.version) {
    // Drops mistakes found before or after the flag, so --jobs 0 --help still succeeds. The other
    // options may then hold refused values, so a caller has to look at help and version before it
    // uses any of them.
    parsed.error.clear();
    parsed.ok = true;
    return parsed;
  }
  if (!error.empty()) return parsed;
  // Checked after the loop because --source may come last: --jobs 4 --source http is fine, while
  // --jobs 4 with a synthetic source gives "--jobs needs --source http".
  if (o.source != ServeSource::Http && !httpOnly.empty()) {
    error = httpOnly + " needs --source http";
    return parsed;
  }
  // Without a cache an offline run could not serve a single tile. The source is Http by now, since
  // --offline itself sets httpOnly and the rule above has passed.
  if (o.http.offline && !cacheGiven) {
    error = "--offline needs --cache DIR";
    return parsed;
  }
  parsed.ok = true;
  return parsed;
}

// The defaults and ranges in this text are typed by hand. The 10 s, 5 s and one retry of the http
// source repeat the values set at the top of ParseServeCommandLine, and the ranges repeat those of
// its branches, so a change there has to be made here too.
std::string ServeHelpText() {
  // A raw string: line breaks and indentation are printed exactly as they stand. It ends at the
  // first closing parenthesis directly followed by a double quote, so the text must not contain
  // that pair.
  return R"(Usage: velkor-serve [options]

Serves the provider's layers sat, map and hybrid as an OGC WMS (1.3.0 and
1.1.1, EPSG:4326 and CRS:84) through the VelkorData plug-in, and a map page
for a browser. With no options it listens on 127.0.0.1:8080 with the
built-in synthetic tile source, so that it serves a working map at once:

  WMS for QGIS, GDAL and other clients:  http://127.0.0.1:8080/wms
  the map page in a browser:             http://127.0.0.1:8080/

Options:
  --listen ADDR:PORT   where to listen (default 127.0.0.1:8080; port 0 takes
                       a free port). A name listens on each of its addresses,
                       localhost on 127.0.0.1 and ::1. Give 0.0.0.0:PORT only
                       to serve other machines: there is no access control
  --source KIND        synthetic (default): the built-in stand-in for the
                       provider's tile service, no network needed;
                       synthetic:photo: the same with fine detail in the
                       aerial layers, as hard to compress as photographs;
                       http: download the plug-in's URLs
  --plugin PATH        the plug-in library (default: the one beside the tool)
  --threads N          workers that drive the plug-in (default: one per core)
  --memory-cache MB    decoded tiles kept in memory, least recently used out
                       (default 512; 0 keeps none)
  --max-size PX        largest WIDTH and HEIGHT of a GetMap (default 4096)
  --max-age S          maps, capabilities, the page and Leaflet's files may
                       be cached for S seconds
                       (Cache-Control: public, max-age=S; default 3600);
                       0 sends no-store
  --drain S            on SIGINT or SIGTERM, go on serving for S seconds
                       with /health at 503, so that a load balancer that
                       polls it takes this instance out before it stops
                       (default 0: stop accepting at once)
  --request-timeout S  a GetMap's longest time in all; past it the client gets
                       its exception report with 504 (default 30; 0: none)
  --max-memory MB      the images of the maps being made, estimated from
                       their size and layers, stay within MB; a map that
                       does not fit waits (default 1024; 0: no budget)
  --max-queue N        maps that may wait to start; one more gets 503 with
                       Retry-After at once (default 2048)
  --queue-timeout S    a map that waited S s without starting gets 503 with
                       Retry-After (default 10; 0: no limit)
  --stop-timeout S     on a stop, how long the maps being made may take to
                       finish (default 10)
  --public-url URL     the address clients use, such as
                       https://maps.example/velkor: the capabilities' links
                       take its scheme, host and path
  --trusted-proxy ADDR believe Forwarded and X-Forwarded-Proto, -Host and
                       -Prefix from this address only (repeatable); without
                       --public-url they give the capabilities' links
  --quiet, -q          no access log
  --access-log FILE    the access log goes to FILE (appended) instead of stderr
  --port-file FILE     once listening, write the port to FILE (one line, the
                       number; the file appears whole), for scripts that start
                       the tool on port 0; removed at the stop
  --cors on|off        Access-Control-Allow-Origin: * on the WMS's answers and
                       its preflight requests answered, so that pages of other
                       origins can use the maps (default on)
  --max-connections N  connections open at once (default 4096); past it a new
                       connection gets 503 and is closed
  --max-client-connections N
                       connections open at once from one address (default
                       1024; 0: no cap). Behind a proxy all come from its
                       address: give at least its connections to this instance
  --keep-alive S       how long an idle connection is kept open for its next
                       request (default 75)
  --version            the tool's version and the plug-in's names
  --help, -h           this text

Options of --source http:
  --jobs N             parallel transfers per request, 1 to 64 (default 8)
  --connect-to H:P     connect to host H, port P for every tile host name
  --cache DIR          keep downloaded tiles in DIR (a cache the tools share)
  --offline            use only --cache; a tile not in it fails the request
  --timeout S          seconds for a tile's transfer, per attempt (default 10;
                       connecting gets 5 of them at most)
  --retries N          further attempts after a time-out, a refused or reset
                       connection, a body cut short or no tile, 408, 429 or
                       5xx, 0 to 10 (default 1)
  After 5 connections in a row to one tile host failed or timed out, the
  requests for its tiles fail at once for 10 s; then one is tried, and the
  host's tiles are fetched again as soon as one arrives. Redirects are
  followed, 5 at most, to http and https only.

Every map, capabilities document, page and file carries a strong ETag; a
request with a matching If-None-Match gets 304 with no body, and one with
a single byte Range gets 206. Text answers are gzipped for clients that
accept it, with Vary: Accept-Encoding and a tag of their own. GET /health
answers 200 "ok" (503 "provider unreachable" while a tile host's breaker is
open, 503 "shutting down" once a signal came); GET /metrics the counters
in Prometheus' text format.

The access log (stderr, or --access-log FILE) has one line a request in
the combined format of nginx and Apache, with the seconds the answer took
at the end: client, time, request line, status, body bytes sent, Referer,
User-Agent. A request line over 9 KB gets 414, header fields over 32 KB
431, a body over 64 KB 413; a request not read whole within 10 s gets 408.
SIGINT or SIGTERM stops accepting, refuses the maps still waiting to start
(503 with Retry-After, closing the connection), lets the ones being made
finish (--stop-timeout) and exits 0, or 5 when it had to cut some (the log
says how many). With --drain S it first serves on for S seconds, every
answer closing its connection; a second SIGINT or SIGTERM ends the drain at
once.

A small map (at most 1/16 of --max-memory) may start ahead of larger ones
that do not fit yet, so that it is not held behind a burst of them; the
large ones keep 1/8 of the budget free for it.
EXCEPTIONS=INIMAGE or BLANK (1.1.1: application/vnd.ogc.se_inimage,
se_blank) answers a failed GetMap with an image of the size and format
asked for.

Exit status:
  0 stopped by a signal; 2 bad command line; 3 the plug-in did not load or
  refused a layer; 4 the address is in use or cannot be listened on;
  5 stopped by a signal, but maps still being made were cut; 8 any other
  failure.
)";
}

}  // namespace velkor::serve

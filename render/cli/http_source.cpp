#include "render/cli/http_source.h"

#include <string>

#include "host/sources/host_breaker.h"
#include "host/sources/http_fetcher.h"

namespace velkor::render {

std::unique_ptr<host::TileSource> MakeHttpSource(const Options& options, std::FILE* err,
                                                 bool terminal) {
  host::HttpOptions http = options.http;
  if (options.hostFailures > 0) {
    // A render has one go at its tiles: a host that is down stays down for
    // the run, and a trial would only cost another time-out.
    http.breaker =
        std::make_shared<host::HostBreaker>(options.hostFailures, host::HostBreaker::kForever);
  }
  // Over a progress line half drawn, the line starts afresh; the progress
  // draws itself again below it.
  const bool overProgress = terminal && !options.quiet;
  http.notice = [err, overProgress](const std::string& line) {
    std::fprintf(err, "%svelkor-render: %s\n", overProgress ? "\r\x1b[K" : "", line.c_str());
    std::fflush(err);
  };
  return std::make_unique<host::HttpTileSource>(std::move(http));
}

}  // namespace velkor::render

/*
 * Surveys the strips in order, gathers the URLs they name and prints them without repeats.
 * Printing waits until every strip has passed, so a failed strip leaves no partial list on out.
 */
#include "render/cli/url_list.h"

#include <string>
#include <unordered_set>

#include "host/session/request_head.h"
#include "render/cli/exit_codes.h"
#include "render/cli/request_verdict.h"

namespace velkor::render {

int ListUrls(const Options& options, int zoom, const std::vector<host::Strip>& strips,
             const host::Surveyor& survey, std::FILE* out, std::FILE* err) {
  const auto fail = [err](const Verdict& v) {
    std::fprintf(err, "velkor-render: %s\n", v.message.c_str());
    return v.exitCode;
  };
  std::vector<std::string> urls;
  for (const host::Strip& strip : strips) {
    const Part part{strip.centres, options.width, strip.rows};
    const host::Survey answer =
        survey(host::MakeRequestHead(kLayerId, zoom, part.rect, part.width, part.rows));
    // A refusal carries its own message, so it is looked at before the plainer case of no tiles
    // named.
    if (!answer.refusal.empty()) return fail({kExitPluginFailed, answer.refusal});
    if (!answer.named) return fail(NoTilesVerdict(options, part, zoom, survey, std::nullopt));
    // The cap holds for each strip, not for the sum: with a cap of 100, two strips of 80 URLs both
    // pass.
    if (answer.urls.size() > options.maxTiles) {
      return fail(NoTilesVerdict(options, part, zoom, survey, answer.urls.size()));
    }
    urls.insert(urls.end(), answer.urls.begin(), answer.urls.end());
  }
  std::unordered_set<std::string> seen;
  for (const std::string& url : urls) {
    if (seen.insert(url).second) std::fprintf(out, "%s\n", url.c_str());
  }
  return kExitOk;
}

}  // namespace velkor::render

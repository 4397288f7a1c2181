// What each kind of answer lets caches keep, and the 304.
#include <gtest/gtest.h>

#include <string>

#include "serve/http/cache_rules.h"
#include "serve/ops/entity_tag.h"

namespace velkor::serve {
namespace {

// Builds answers by hand, passes them to ApplyCacheRules, which edits them in place, and checks
// the status, headers and body left behind. Made supplies the answer and HeaderOf reads one header
// back, so no server runs. The rules carry a max age and a seed, and std::nullopt stands for a
// request without If-None-Match. Kind counts as much as status: a 200 is cacheable as GetMap but
// not as exception.
Answer Made(int status, const char* kind, std::string body = "body") {
  Answer answer;
  answer.status = status;
  answer.kind = kind;
  answer.mediaType = "image/png";
  answer.body = std::move(body);
  return answer;
}

// Names compare case-sensitively and the first match wins. A missing header reads as "(none)",
// which keeps it apart from one that is present but empty.
std::string HeaderOf(const Answer& answer, const std::string& name) {
  for (const auto& [n, v] : answer.headers) {
    if (n == name) return v;
  }
  return "(none)";
}

TEST(CacheRules, MapsArePublicForMaxAgeWithTheirBytesTag) {
  Answer map = Made(200, "GetMap", "png bytes");
  ApplyCacheRules({600, "seed"}, std::nullopt, map);
  EXPECT_EQ(map.status, 200);
  EXPECT_EQ(HeaderOf(map, "Cache-Control"), "public, max-age=600");
  EXPECT_EQ(HeaderOf(map, "ETag"), StrongEntityTag("png bytes"));
  EXPECT_EQ(map.body, "png bytes");

  Answer uncached = Made(200, "GetMap");
  ApplyCacheRules({0, "seed"}, std::nullopt, uncached);
  EXPECT_EQ(HeaderOf(uncached, "Cache-Control"), "no-store");
}

TEST(CacheRules, AMatchingIfNoneMatchGivesA304WithTheHeadersAndNoBody) {
  Answer first = Made(200, "GetMap", "png bytes");
  ApplyCacheRules({3600, ""}, std::nullopt, first);
  Answer again = Made(200, "GetMap", "png bytes");
  // The matching tag comes second, so comparing only the first list entry would miss it.
  ApplyCacheRules({3600, ""}, "\"stale\", " + HeaderOf(first, "ETag"), again);
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_TRUE(again.mediaType.empty());
  EXPECT_EQ(HeaderOf(again, "ETag"), HeaderOf(first, "ETag"));
  EXPECT_EQ(HeaderOf(again, "Cache-Control"), "public, max-age=3600");
  // The body is gone, yet the length still gives the 9 bytes of "png bytes".
  EXPECT_EQ(HeaderOf(again, "Content-Length"), "9");

  Answer changed = Made(200, "GetMap", "other bytes");
  ApplyCacheRules({3600, ""}, HeaderOf(first, "ETag"), changed);
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "other bytes");
}

TEST(CacheRules, TheCapabilitiesTagFollowsTheSeedAndTheDocument) {
  auto tagOf = [](const std::string& seed, const std::string& body) {
    Answer answer = Made(200, "GetCapabilities", body);
    ApplyCacheRules({60, seed}, std::nullopt, answer);
    return HeaderOf(answer, "ETag");
  };
  EXPECT_EQ(tagOf("build 1 --max-size 4096", "<doc/>"), tagOf("build 1 --max-size 4096", "<doc/>"));
  EXPECT_NE(tagOf("build 1 --max-size 4096", "<doc/>"), tagOf("build 2 --max-size 4096", "<doc/>"));
  EXPECT_NE(tagOf("build 1 --max-size 4096", "<doc/>"), tagOf("build 1 --max-size 2048", "<doc/>"));
  // Another host name in the links, another version: another document.
  EXPECT_NE(tagOf("build 1", "<doc a/>"), tagOf("build 1", "<doc b/>"));
}

TEST(CacheRules, FailuresAreNeverStoredAndNeverTurnInto304) {
  // The last two cases each get one half right, a GetMap with 500 and an exception with 200, so
  // testing status or kind alone would not pass.
  for (const Answer& failed :
       {Made(400, "exception"), Made(502, "exception"), Made(503, "exception"), Made(404, "error"),
        Made(500, "GetMap"), Made(200, "exception")}) {
    Answer answer = failed;
    // A star matches whatever representation exists, so a 304 here would hide the failure.
    ApplyCacheRules({3600, ""}, std::string("*"), answer);
    EXPECT_EQ(answer.status, failed.status);
    EXPECT_EQ(answer.body, failed.body);
    EXPECT_EQ(HeaderOf(answer, "Cache-Control"), "no-store") << failed.kind << failed.status;
    EXPECT_EQ(HeaderOf(answer, "ETag"), "(none)");
  }
}

}  // namespace
}  // namespace velkor::serve

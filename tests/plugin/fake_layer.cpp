/*
 * Acts as a layer under the control of a LayerScript. GetUrls and BuildImage store what they
 * received in the script, run the test's hook, and only then produce the scripted output or throw.
 * What was seen lives in the script, so a test can read it after the layer is deleted.
 */
#include "fake_layer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velkor::testing {

bool FakeLayer::Init(const std::u16string& kindName) {
  name = kindName;
  script->inits.push_back(kindName);
  const auto& rejected = script->rejectedNames;
  return std::find(rejected.begin(), rejected.end(), kindName) == rejected.end();
}

int FakeLayer::GetUrls(DataRequestRecord* request, UrlList* urls) const {
  ++script->getUrlsCalls;
  script->requestAtGetUrls = *request;
  script->urlListEmptyAtGetUrls = urls->empty();
  if (script->duringGetUrls) script->duringGetUrls();
  if (script->throwInGetUrls) throw std::bad_alloc();
  // The copy in requestAtGetUrls was taken above, so it survives this. The overwrite stops at
  // urlArray, so the members from there on keep their values.
  if (script->scribbleOnRequest) std::memset(request, 0x5A, offsetof(DataRequestRecord, urlArray));
  if (script->urls.empty()) {
    urls->push_back(KindUrl(name));
  } else {
    urls->insert(urls->end(), script->urls.begin(), script->urls.end());
  }
  return script->urlsResult;
}

int FakeLayer::BuildImage(DataRequestRecord* request, ImageBuffer* image) const {
  ++script->buildImageCalls;
  script->requestAtBuildImage = request;
  script->imageAtBuildImage = *image;
  if (script->duringBuildImage) script->duringBuildImage();
  if (script->imageBytes != 0) {
    image->data = new std::uint8_t[script->imageBytes]();
    image->size = script->imageBytes;
    // One row of three-byte pixels: 48 bytes give a width of 16, and 50 bytes also give 16, the
    // remainder showing only in size.
    image->width = static_cast<std::int32_t>(script->imageBytes / 3);
    image->height = 1;
    image->bytesPerPixel = 3;
    script->pixelsMade = image->data;
  }
  // The image is already filled here, so the caller is left with a block from new[] to release.
  if (script->throwInBuildImage) throw std::bad_alloc();
  return script->imageResult;
}

LayerFactory::LayerMaker MakerFor(LayerScript& script) {
  return [&script] { return std::make_unique<FakeLayer>(&script); };
}

std::u16string KindUrl(const std::u16string& name) { return u"fake:" + name; }

}  // namespace velkor::testing

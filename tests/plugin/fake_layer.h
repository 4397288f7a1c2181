#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layers/data_src_layer.h"
#include "plugin/layer_factory.h"

namespace velkor::testing {

// What the fake layers of one test do and what they saw. The test owns it;
// every layer the factory makes from MakerFor(script) points to it.
struct LayerScript {
  // Init accepts every name but these.
  std::vector<std::u16string> rejectedNames{u"road"};

  // GetUrls appends these, or when empty one URL naming the layer's kind
  // ("fake:" + name), so that a batch shows which layer served it.
  std::vector<std::u16string> urls;
  int urlsResult = VELKOR_URLS_READY;
  bool throwInGetUrls = false;
  // Overwrites the whole head of the record it is given.
  bool scribbleOnRequest = false;
  // Runs inside GetUrls or BuildImage: what the host may do on another thread
  // while a layer works.
  std::function<void()> duringGetUrls, duringBuildImage;

  int imageResult = VELKOR_OK;
  // Non-zero: BuildImage fills the image with that many bytes from new[].
  std::uint32_t imageBytes = 0;
  // Thrown after the image, if any, was allocated.
  bool throwInBuildImage = false;

  // Seen.
  int layersMade = 0;
  std::vector<std::u16string> inits;      // every Init, in call order
  std::vector<std::u16string> deletions;  // every deletion, in order
  int getUrlsCalls = 0;
  DataRequestRecord requestAtGetUrls{};  // the record as GetUrls received it
  bool urlListEmptyAtGetUrls = false;
  int buildImageCalls = 0;
  DataRequestRecord* requestAtBuildImage = nullptr;
  ImageBuffer imageAtBuildImage{};  // the image as BuildImage received it
  std::uint8_t* pixelsMade = nullptr;
};

class FakeLayer : public DataSrcLayer {
 public:
  explicit FakeLayer(LayerScript* script) : script(script) { ++script->layersMade; }
  ~FakeLayer() override { script->deletions.push_back(name); }

  bool Init(const std::u16string& kindName) override;
  int GetUrls(DataRequestRecord* request, UrlList* urls) const override;
  int BuildImage(DataRequestRecord* request, ImageBuffer* image) const override;

 private:
  LayerScript* script;
  std::u16string name;
};

// A factory maker that makes FakeLayers of script.
LayerFactory::LayerMaker MakerFor(LayerScript& script);

// The URL a fake layer of kind name gives when the script lists none.
std::u16string KindUrl(const std::u16string& name);

}  // namespace velkor::testing

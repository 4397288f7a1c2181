#pragma once

#include <string>

#include "grid/url_list.h"
#include "plugin/velkor_data.h"

namespace velkor {

// What the dispatcher drives every map layer through. A layer is read-only
// after Init, so GetUrls and BuildImage may run on many threads at once.
class DataSrcLayer {
 public:
  DataSrcLayer() = default;
  DataSrcLayer(const DataSrcLayer&) = delete;
  DataSrcLayer& operator=(const DataSrcLayer&) = delete;
  virtual ~DataSrcLayer() = default;

  // Called once, right after creation, with the lower-cased kind name.
  // false: the layer does not serve this kind and is deleted at once.
  virtual bool Init(const std::u16string& kindName) = 0;

  // Appends the request's tile URLs to urls (empty on entry).
  // VELKOR_URLS_READY when the list holds the URLs to download; any other code
  // goes back to the host.
  virtual int GetUrls(DataRequestRecord* request, UrlList* urls) const = 0;

  // Turns the host's downloads into the result image. image arrives all zero;
  // the caller frees image->data with delete[] whatever the code.
  virtual int BuildImage(DataRequestRecord* request, ImageBuffer* image) const = 0;
};

}  // namespace velkor

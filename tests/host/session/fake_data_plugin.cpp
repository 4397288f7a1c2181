// A stand-in plug-in that checks the host's side of the protocol from the
// inside. It hands out two URLs, then spoils every buffer the host was told
// is only lent (the request copy, the URL array and texts, the result image)
// as soon as each callback returns, and writes what it saw to the file named
// by VELKOR_FAKE_PLUGIN_REPORT: one "key=value" a line.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/velkor_data.h"
#include "host/sources/synthetic_imagery.h"
#include "host/sources/synthetic_tile_service.h"
#include "host_common/tile_query.h"

namespace {

using velkor::host::Bytes;

const char* const kUrls[] = {
    "http://tile1.velkor.example/?x1=0&y1=5000192&z=1024&s=0&l=1",
    "http://tile2.velkor.example/?x1=1024&y1=5000192&z=1024&s=0&l=1",
};
constexpr int kUrlCount = 2;

DownloadCallback downloadCallback = nullptr;
void* downloadUser = nullptr;
EventCallback eventCallback = nullptr;
void* eventUser = nullptr;

// Written by DataRequest before it calls the host, read by the completion;
// the host starting its download thread orders the two.
std::thread::id requestThread;
DataRequestRecord requestHead{};
// Set while DownloadCallback runs, from which the host must not complete.
thread_local bool insideDownloadCallback = false;

PluginInfo info{};

void Report(const std::string& line) {
  const char* path = std::getenv("VELKOR_FAKE_PLUGIN_REPORT");
  if (path != nullptr) std::ofstream(path, std::ios::app) << line << '\n';
}

bool SameHead(const DataRequestRecord& a, const DataRequestRecord& b) {
  return std::memcmp(&a, &b, offsetof(DataRequestRecord, urlArray)) == 0;
}

bool RecordsInUrlOrder(const DataRequestRecord& request) {
  if (request.imageCount != 2 * kUrlCount || request.images == nullptr) return false;
  for (int i = 0; i < kUrlCount; ++i) {
    const ImageBuffer& tile = request.images[i];
    const ImageBuffer& raw = request.images[kUrlCount + i];
    const Bytes expectedPixels =
        velkor::host::RenderSyntheticTile(*velkor::host::ParseTileQuery(kUrls[i]));
    const Bytes expectedFile = velkor::host::AnswerTileUrl(kUrls[i]).body;
    if (tile.width != 256 || tile.bytesPerPixel != 3 || tile.size != expectedPixels.size() ||
        std::memcmp(tile.data, expectedPixels.data(), tile.size) != 0) {
      return false;
    }
    if (raw.size != expectedFile.size() ||
        std::memcmp(raw.data, expectedFile.data(), raw.size) != 0) {
      return false;
    }
  }
  return true;
}

void VELKOR_CDECL Complete(int32_t status, DataRequestRecord* request) {
  Report("completion_status=" + std::to_string(status));
  Report("completion_on_request_thread=" +
         std::to_string(std::this_thread::get_id() == requestThread));
  Report("completion_inside_download_callback=" + std::to_string(insideDownloadCallback));
  Report("head_kept=" + std::to_string(SameHead(*request, requestHead)));
  Report("records_in_url_order=" + std::to_string(RecordsInUrlOrder(*request)));

  ImageBuffer image{};
  image.width = static_cast<int32_t>(request->width);
  image.height = static_cast<int32_t>(request->height);
  image.bytesPerPixel = 3;
  image.size = request->width * request->height * 3;
  image.data = new uint8_t[image.size];
  for (uint32_t i = 0; i < image.size; ++i) image.data[i] = static_cast<uint8_t>(i % 251);
  if (eventCallback != nullptr) eventCallback(VELKOR_OK, request, &image, eventUser);
  std::memset(image.data, 0xAA, image.size);  // the host should have its copy
  delete[] image.data;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const PluginInfo* QuelPluginInfo(void) {
  info.pluginType = u"DataPlugin";
  info.infoValue = 2;
  return &info;
}

__attribute__((visibility("default"))) void DataSetDownloadCallback(DownloadCallback callback,
                                                                    void* userData) {
  downloadCallback = callback;
  downloadUser = userData;
}

__attribute__((visibility("default"))) void DataSetEventCallback(EventCallback callback,
                                                                 void* userData) {
  eventCallback = callback;
  eventUser = userData;
}

__attribute__((visibility("default"))) bool DataInitLayer(const char16_t*, int32_t) { return true; }

__attribute__((visibility("default"))) int32_t DataRequest(const DataRequestRecord* request) {
  if (request == nullptr || downloadCallback == nullptr) return VELKOR_NOT_SENT;
  requestHead = *request;
  requestThread = std::this_thread::get_id();

  auto* copy = new DataRequestRecord(*request);
  std::vector<std::u16string> texts;
  for (const char* url : kUrls) texts.emplace_back(url, url + std::strlen(url));
  auto** array = new const char16_t*[kUrlCount];
  for (int i = 0; i < kUrlCount; ++i) array[i] = texts[i].c_str();
  copy->urlArray = array;
  copy->urlCount = kUrlCount;
  copy->extensionWord1 = 1;
  copy->extensionWord2 = 2;

  insideDownloadCallback = true;
  const int32_t accepted = downloadCallback(copy, &Complete, downloadUser);
  insideDownloadCallback = false;

  // Lent only for the call: spoil it all before freeing.
  for (std::u16string& text : texts) text.assign(text.size(), u'#');
  for (int i = 0; i < kUrlCount; ++i) array[i] = nullptr;
  std::memset(copy, 0x5A, sizeof *copy);
  delete[] array;
  delete copy;
  return accepted != 0 ? VELKOR_URLS_READY : VELKOR_NOT_SENT;
}

}  // extern "C"

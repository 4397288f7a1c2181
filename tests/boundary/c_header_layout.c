/* A host written in C: the boundary header comes first and alone, then only
 * what this file itself needs. It reports the layout its C compiler gives the
 * records, which the C++ tests compare with their own. */
#include "plugin/velkor_data.h"

#include <stddef.h>

#include "c_header_layout.h"

/* Each callback type, implemented the way a C host would. */
static int32_t VELKOR_CDECL TakeBatch(DataRequestRecord* request, OnDownloadCompleteFn completion,
                                      void* userData) {
  (void)completion;
  (void)userData;
  return request->urlCount > 0;
}

static int32_t VELKOR_CDECL TakeEvent(int32_t result, DataRequestRecord* request,
                                      ImageBuffer* image, void* userData) {
  (void)request;
  (void)image;
  (void)userData;
  return result;
}

/* The result codes, as a C host compares with them. Hosts hold these
 * numbers, so a renumbered code fails here first. */
_Static_assert(VELKOR_URLS_READY == 1, "VELKOR_URLS_READY is 1");
_Static_assert(VELKOR_OK == 0, "VELKOR_OK is 0");
_Static_assert(VELKOR_NOT_SENT == -1, "VELKOR_NOT_SENT is -1");
_Static_assert(VELKOR_NO_DATA == -2, "VELKOR_NO_DATA is -2");
_Static_assert(VELKOR_FAILED == -3, "VELKOR_FAILED is -3");

const DownloadCallback velkor_c_download_callback = TakeBatch;
const EventCallback velkor_c_event_callback = TakeEvent;

const size_t velkor_c_plugin_info_layout[] = {
    sizeof(PluginInfo),
    offsetof(PluginInfo, pluginType),
    offsetof(PluginInfo, shortName),
    offsetof(PluginInfo, longName),
    offsetof(PluginInfo, company),
    offsetof(PluginInfo, webAddress),
    offsetof(PluginInfo, email),
    offsetof(PluginInfo, copyright),
    offsetof(PluginInfo, infoValue),
    offsetof(PluginInfo, reserved1),
    offsetof(PluginInfo, reserved2),
};

const size_t velkor_c_image_buffer_layout[] = {
    sizeof(ImageBuffer),           offsetof(ImageBuffer, data),
    offsetof(ImageBuffer, size),   offsetof(ImageBuffer, width),
    offsetof(ImageBuffer, height), offsetof(ImageBuffer, bytesPerPixel),
    offsetof(ImageBuffer, spare),
};

const size_t velkor_c_request_layout[] = {
    sizeof(DataRequestRecord),
    offsetof(DataRequestRecord, zoom),
    offsetof(DataRequestRecord, hostWords),
    offsetof(DataRequestRecord, layerId),
    offsetof(DataRequestRecord, width),
    offsetof(DataRequestRecord, height),
    offsetof(DataRequestRecord, south),
    offsetof(DataRequestRecord, west),
    offsetof(DataRequestRecord, north),
    offsetof(DataRequestRecord, east),
    offsetof(DataRequestRecord, urlArray),
    offsetof(DataRequestRecord, images),
    offsetof(DataRequestRecord, urlCount),
    offsetof(DataRequestRecord, imageCount),
    offsetof(DataRequestRecord, extensionWord1),
    offsetof(DataRequestRecord, extensionWord2),
};

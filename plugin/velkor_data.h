/*
 * VelkorData: the boundary between the Quelmar map viewer (the host) and this
 * data plug-in. Plain C so that a host written in C can include it.
 *
 * The interface is that of a 32-bit little-endian process: cdecl functions
 * with undecorated names, 4-byte pointers, 32-bit integers, 8-byte doubles,
 * zero-terminated UTF-16 text and one-byte bool results. The offsets in the
 * field comments are those of the 32-bit build; a 64-bit build keeps the
 * field order with natural alignment.
 *
 * Ownership, in one sentence each:
 * - What the plug-in hands to a callback (the extended request, its URL array
 *   and texts, the result image) is valid only until that callback returns;
 *   copy what you need to keep.
 * - What the host hands in stays the host's; the plug-in keeps no pointer to
 *   it after the call, but paints placeholder tiles white in place.
 *
 * Threads: the plug-in starts none. Any export and the completion function may
 * be called from any thread, also from inside a callback. Set both callbacks
 * before the first request and leave them alone while requests are running.
 */
#ifndef VELKOR_DATA_H
#define VELKOR_DATA_H

#include <stdint.h>

#ifdef __cplusplus
#define VELKOR_EXTERN_C extern "C"
#else
#include <stdbool.h>
#include <uchar.h>
#define VELKOR_EXTERN_C
#endif

#if defined(_WIN32)
#define VELKOR_CDECL __cdecl
#elif defined(__i386__)
#define VELKOR_CDECL __attribute__((cdecl))
#else
#define VELKOR_CDECL
#endif

#if defined(VELKOR_BUILDING_PLUGIN) && defined(_WIN32)
#define VELKOR_EXPORT VELKOR_EXTERN_C __declspec(dllexport)
#elif defined(VELKOR_BUILDING_PLUGIN)
#define VELKOR_EXPORT VELKOR_EXTERN_C __attribute__((visibility("default")))
#else
#define VELKOR_EXPORT VELKOR_EXTERN_C
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of DataRequest and of the EventCallback's result. What a
 * code means depends on where it arises; each comment says where the host
 * meets it. A code is never renumbered and never reused for a new meaning:
 * hosts compare against the numbers. The host's own failure statuses are any
 * other non-zero value and are forwarded unchanged; they may coincide with
 * these. */
typedef enum VelkorResult {
  /* DataRequest: the URLs went to the DownloadCallback, which accepted them.
   * Inside, a layer's GetUrls: the URLs are ready. */
  VELKOR_URLS_READY = 1,
  /* EventCallback: the image is ready. As OnDownloadComplete's status: the
   * host's downloads are done and decoded. */
  VELKOR_OK = 0,
  /* DataRequest: no DownloadCallback is set, the host refused the batch, or
   * memory ran out; the batch did not reach the host. */
  VELKOR_NOT_SENT = -1,
  /* DataRequest: request is null, or no tile with a URL covers it.
   * EventCallback: no usable tiles; a blank aerial result comes with its
   * image. */
  VELKOR_NO_DATA = -2,
  /* DataRequest: no layer is registered under layerId. EventCallback: the
   * image could not be built, or memory ran out; no image. */
  VELKOR_FAILED = -3
} VelkorResult;

/* Descriptor returned by QuelPluginInfo. Static: the host may keep the
 * pointer for as long as the library is loaded. The record is the host's to
 * read; a host that writes into it gets the ten values back at its next
 * call. */
typedef struct PluginInfo {
  const char16_t* pluginType; /*  0: "DataPlugin" */
  const char16_t* shortName;  /*  4: "Dastel Data Plugin" */
  const char16_t* longName;   /*  8: "Dastel Data Plugin for Quelmar" */
  const char16_t* company;    /* 12: build setting */
  const char16_t* webAddress; /* 16: build setting */
  const char16_t* email;      /* 20: build setting */
  const char16_t* copyright;  /* 24: build setting */
  int32_t infoValue;          /* 28: always 2 */
  int32_t reserved1;          /* 32: always 0 */
  int32_t reserved2;          /* 36: always 0 */
} PluginInfo;

/* One image or one downloaded file. */
typedef struct ImageBuffer {
  uint8_t* data;         /*  0: first byte of the pixels or of the file */
  uint32_t size;         /*  4: bytes at data */
  int32_t width;         /*  8: pixels per row */
  int32_t height;        /* 12: rows; never read by the plug-in */
  int32_t bytesPerPixel; /* 16: 3 for decoded tiles and results */
  int32_t spare;         /* 20: never read; 0 in every record the plug-in fills */
} ImageBuffer;

/* A request for one image: a 64-byte head that the host fills, then a
 * 16-byte extension carrying a list in each direction. DataRequest reads only
 * the head, so the host may pass a record of the bare head. */
typedef struct DataRequestRecord {
  int32_t zoom;          /*  0: zoom asked for; below 8 is served as 8, above 19 refused */
  uint8_t hostWords[16]; /*  4: the host's; copied through, never read */
  int32_t layerId;       /* 20: id given to DataInitLayer */
  uint32_t width;        /* 24: output pixels per row */
  uint32_t height;       /* 28: output rows */
  double south;          /* 32: latitude of the last (bottom) row, degrees */
  double west;           /* 40: longitude of the first (left) column, degrees */
  double north;          /* 48: latitude of the first (top) row, degrees */
  double east;           /* 56: longitude of the last (right) column, degrees */
  union {
    /* 64, to the host: urlCount URL texts in tile order; no terminating entry */
    const char16_t* const* urlArray;
    /* 64, back from the host: imageCount records, decoded tiles then raw files */
    ImageBuffer* images;
  };
  union {
    int32_t urlCount;   /* 68, to the host */
    int32_t imageCount; /* 68, back from the host */
  };
  int32_t extensionWord1; /* 72: 1 on the way out; not read */
  int32_t extensionWord2; /* 76: 2 on the way out; not read */
} DataRequestRecord;

/* Plug-in completion, handed to the host with every batch. status VELKOR_OK:
 * the downloads are done and decoded; any other value is the host's own
 * failure, forwarded unchanged to the EventCallback. */
typedef void(VELKOR_CDECL* OnDownloadCompleteFn)(int32_t status, DataRequestRecord* request);

/* Host: take a batch of URLs. The record, its URL array and the texts are
 * valid only until this returns; copy to keep. Return non-zero to accept the
 * batch (and later call completion with 2N image records: the decoded tiles,
 * then the raw files, in URL order), 0 to refuse it. */
typedef int32_t(VELKOR_CDECL* DownloadCallback)(DataRequestRecord* request,
                                                OnDownloadCompleteFn completion, void* userData);

/* Host: receive the outcome of a completed batch: VELKOR_OK with the image,
 * VELKOR_NO_DATA (no usable tiles; a blank aerial result comes with its
 * image), VELKOR_FAILED, or the host's own status. request is the pointer
 * given to the completion. The image and its pixels are valid only until this
 * returns; copy to keep. The result is not used. */
typedef int32_t(VELKOR_CDECL* EventCallback)(int32_t result, DataRequestRecord* request,
                                             ImageBuffer* image, void* userData);

/* The descriptor; the same static record on every call, with any value a
 * host changed put back. */
VELKOR_EXPORT const PluginInfo* VELKOR_CDECL QuelPluginInfo(void);

/* Register (or with null, switch off) the host's callbacks. userData is
 * passed back unchanged as the callback's last argument. */
VELKOR_EXPORT void VELKOR_CDECL DataSetDownloadCallback(DownloadCallback callback, void* userData);
VELKOR_EXPORT void VELKOR_CDECL DataSetEventCallback(EventCallback callback, void* userData);

/* Register layerId for the kind "sat", "map" or "hybrid" (any case). Several
 * ids may share a layer. false: no layer serves the name; the id keeps what it
 * had. */
VELKOR_EXPORT bool VELKOR_CDECL DataInitLayer(const char16_t* kindName, int32_t layerId);

/* Ask for the image described by the head of request. Returns
 *   VELKOR_URLS_READY (1)  the URLs went to the DownloadCallback, which
 *                          accepted them;
 *   VELKOR_NOT_SENT (-1)   no DownloadCallback is set, the host refused the
 *                          batch, or memory ran out;
 *   VELKOR_NO_DATA (-2)    request is null, or no tile with a URL covers it;
 *   VELKOR_FAILED (-3)     no layer is registered under layerId.
 * The host's record is never written. */
VELKOR_EXPORT int32_t VELKOR_CDECL DataRequest(const DataRequestRecord* request);

/* Function pointer types for hosts that resolve the exports at run time. */
typedef const PluginInfo*(VELKOR_CDECL* QuelPluginInfoFn)(void);
typedef void(VELKOR_CDECL* DataSetDownloadCallbackFn)(DownloadCallback callback, void* userData);
typedef void(VELKOR_CDECL* DataSetEventCallbackFn)(EventCallback callback, void* userData);
typedef bool(VELKOR_CDECL* DataInitLayerFn)(const char16_t* kindName, int32_t layerId);
typedef int32_t(VELKOR_CDECL* DataRequestFn)(const DataRequestRecord* request);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The 32-bit interface, byte by byte. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define VELKOR_STATIC_ASSERT static_assert
#else
#define VELKOR_STATIC_ASSERT _Static_assert
#endif
#include <stddef.h>
VELKOR_STATIC_ASSERT(sizeof(PluginInfo) == 40, "PluginInfo is 40 bytes");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, shortName) == 4, "shortName at 4");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, longName) == 8, "longName at 8");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, company) == 12, "company at 12");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, webAddress) == 16, "webAddress at 16");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, email) == 20, "email at 20");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, copyright) == 24, "copyright at 24");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, infoValue) == 28, "infoValue at 28");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, reserved1) == 32, "reserved1 at 32");
VELKOR_STATIC_ASSERT(offsetof(PluginInfo, reserved2) == 36, "reserved2 at 36");

VELKOR_STATIC_ASSERT(sizeof(ImageBuffer) == 24, "ImageBuffer is 24 bytes");
VELKOR_STATIC_ASSERT(offsetof(ImageBuffer, size) == 4, "size at 4");
VELKOR_STATIC_ASSERT(offsetof(ImageBuffer, width) == 8, "width at 8");
VELKOR_STATIC_ASSERT(offsetof(ImageBuffer, height) == 12, "height at 12");
VELKOR_STATIC_ASSERT(offsetof(ImageBuffer, bytesPerPixel) == 16, "bytesPerPixel at 16");
VELKOR_STATIC_ASSERT(offsetof(ImageBuffer, spare) == 20, "spare at 20");

VELKOR_STATIC_ASSERT(sizeof(DataRequestRecord) == 80, "extended request is 80 bytes");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, zoom) == 0, "zoom at 0");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, hostWords) == 4, "hostWords at 4");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, layerId) == 20, "layerId at 20");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, width) == 24, "width at 24");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, height) == 28, "height at 28");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, south) == 32, "south at 32");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, west) == 40, "west at 40");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, north) == 48, "north at 48");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, east) == 56, "east at 56");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, urlArray) == 64, "urlArray at 64");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, images) == 64, "images at 64");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, urlCount) == 68, "urlCount at 68");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, imageCount) == 68, "imageCount at 68");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, extensionWord1) == 72, "extensionWord1 at 72");
VELKOR_STATIC_ASSERT(offsetof(DataRequestRecord, extensionWord2) == 76, "extensionWord2 at 76");
#undef VELKOR_STATIC_ASSERT
#endif

#endif /* VELKOR_DATA_H */

/* The layout a C compiler gives the boundary records: sizeof first, then the
 * offset of every field in the header's order. Defined in c_header_layout.c. */
#ifndef VELKOR_C_HEADER_LAYOUT_H
#define VELKOR_C_HEADER_LAYOUT_H

#include <stddef.h>

#include "plugin/velkor_data.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const size_t velkor_c_plugin_info_layout[11];
extern const size_t velkor_c_image_buffer_layout[7];
extern const size_t velkor_c_request_layout[16];

extern const DownloadCallback velkor_c_download_callback;
extern const EventCallback velkor_c_event_callback;

#ifdef __cplusplus
}
#endif

#endif

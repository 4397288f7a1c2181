/*
 * Turns RGB rows into a JPEG in memory and back, with libjpeg's fatal errors and warnings becoming
 * an empty result or false. EncodeJpeg and DecodeJpeg own the output buffers and the decoded
 * image, while Compress and Decompress beneath them make the libjpeg calls and hold the setjmp.
 * Each of those calls has its own ErrorManager, through which the callbacks pass back the message
 * and the warning count.
 */
#include "host/codecs/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace velkor::host {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return; it jumps back to the setjmp of the call that started the work. The
// functions that call setjmp keep no C++ object of their own whose state
// changes after it.
struct ErrorManager {
  // Must stay the first member: libjpeg holds a pointer to base, and the callbacks cast it back to
  // the whole ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
  int warnings;
};

void OnError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->escape, 1);
}

void OnMessage(j_common_ptr info, int level) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  // Negative levels are warnings about damaged data, the others trace output. The first warning's
  // text is kept, as later ones tend to follow from it.
  if (level < 0 && manager->warnings++ == 0) {
    (*info->err->format_message)(info, manager->message);
  }
}

void InstallErrorManager(ErrorManager& manager) {
  jpeg_std_error(&manager.base);
  // After jpeg_std_error, which fills in every callback; its own error_exit would end the process.
  manager.base.error_exit = OnError;
  manager.base.emit_message = OnMessage;
  manager.message[0] = '\0';
  manager.warnings = 0;
}

bool Compress(const std::uint8_t* rgb, int width, int height, int quality, JpegColour colour,
              unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct info{};
  ErrorManager manager;
  InstallErrorManager(manager);
  info.err = &manager.base;
  // Set before jpeg_create_compress, which can itself raise an error. The zeroed info makes the
  // destroy harmless even then.
  if (setjmp(manager.escape)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // A null buffer and size 0 make libjpeg allocate and grow the output itself;
  // jpeg_finish_compress stores the final pointer and length.
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // jpeg_set_defaults picks YCbCr for RGB input, so the override has to follow it.
  if (colour == JpegColour::Rgb) jpeg_set_colorspace(&info, JCS_RGB);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// Decodes into *out, which lives in the caller's frame, so a jump back leaves
// no half-changed object of this frame behind.
bool Decompress(const std::uint8_t* data, std::size_t size, DecodedImage* out, char* message,
                std::size_t messageSize) {
  jpeg_decompress_struct info{};
  ErrorManager manager;
  InstallErrorManager(manager);
  info.err = &manager.base;
  if (setjmp(manager.escape)) {
    std::snprintf(message, messageSize, "%s", manager.message);
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxDecodedEdgePx ||
      info.image_height > kMaxDecodedEdgePx) {
    std::snprintf(message, messageSize, "JPEG of %u x %u pixels is out of range", info.image_width,
                  info.image_height);
    jpeg_destroy_decompress(&info);
    return false;
  }
  // jpeg_read_header sets a default here, so this comes after it and before the start; grey files
  // are expanded to three channels.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out->width = static_cast<int>(info.output_width);
  out->height = static_cast<int>(info.output_height);
  const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
  out->pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->pixels.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // Checked after jpeg_finish_decompress, which reads on to the end marker and can still warn.
  if (manager.warnings > 0) {
    std::snprintf(message, messageSize, "%s", manager.message);
    return false;
  }
  return true;
}

}  // namespace

Bytes EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality, JpegColour colour) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(rgb, width, height, quality, colour, &buffer, &size);
  Bytes file;
  if (ok && buffer != nullptr) file.assign(buffer, buffer + size);
  std::free(buffer);
  return file;
}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out, std::string& error) {
  char message[JMSG_LENGTH_MAX + 64] = {};
  DecodedImage image;
  // Decoding into a local image leaves out untouched on failure. A 20000 x 100 file gives "corrupt
  // JPEG: JPEG of 20000 x 100 pixels is out of range".
  if (!Decompress(data, size, &image, message, sizeof message)) {
    error = std::string("corrupt JPEG: ") + message;
    return false;
  }
  out = std::move(image);
  return true;
}

}  // namespace velkor::host

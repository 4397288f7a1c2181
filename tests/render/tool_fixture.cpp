/*
 * Builds command lines for the tool and reads its output files back. Http's result is meant to be
 * passed to Args as the extra arguments, which puts the source options after the common ones.
 */
#include "tool_fixture.h"

#include <fstream>
#include <iterator>

#include "host/codecs/png_codec.h"

namespace velkor::render::test {

host::Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that does not open leaves the stream failed, so the first iterator already equals the
  // end and the result is empty.
  return host::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

host::DecodedImage ReadPng(const std::filesystem::path& path) {
  const host::Bytes png = ReadAll(path);
  host::DecodedImage image;
  std::string error;
  // On failure a fresh image is returned, not whatever the decoder left in this one; the error
  // text is dropped.
  if (png.empty() || !host::DecodePng(png.data(), png.size(), image, error))
    return host::DecodedImage{};
  return image;
}

std::vector<std::string> ToolTest::Args(const std::string& layer, const std::string& out,
                                        const std::vector<std::string>& more,
                                        const std::string& bbox) const {
  std::vector<std::string> args = {
      "--layer", layer,    "--bbox", bbox,    "--size",
      kSize,     "--zoom", "14",     "--out", (dir_ / out.c_str()).string()};
  // The colours as the plug-in made them; the alpha band over missing
  // tiles is the outputs' tests' concern.
  args.push_back("--no-alpha");
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> ToolTest::Http(const host::test::TileServer& server,
                                        std::vector<std::string> more) {
  // more is a copy, so the caller's list stays as it was.
  more.insert(more.begin(), {"--source", "http", "--connect-to", server.Address(), "--jobs", "4"});
  return more;
}

}  // namespace velkor::render::test

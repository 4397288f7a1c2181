/*
 * Prints the version and path lines, then walks a table of labels and UTF-16 fields, converting
 * each value to UTF-8 for the byte-oriented stream.
 */
#include "render/cli/version_text.h"

#include "host_common/plugin_text.h"

namespace velkor::render {

void PrintVersion(const std::string& pluginPath, const PluginInfo& info, std::FILE* out) {
  std::fprintf(out, "velkor-render %s\n", VELKOR_RENDER_VERSION);
  std::fprintf(out, "plug-in %s\n", pluginPath.c_str());
  const struct {
    const char* name;
    const char16_t* value;
  } fields[] = {{"type", info.pluginType},        {"short name", info.shortName},
                {"long name", info.longName},     {"company", info.company},
                {"web address", info.webAddress}, {"e-mail", info.email},
                {"copyright", info.copyright}};
  // Labels are padded to 12 columns so that the values line up; a longer label would push its
  // value out of line.
  for (const auto& f : fields)
    std::fprintf(out, "  %-12s %s\n", f.name, host::Utf8FromUtf16(f.value).c_str());
}

}  // namespace velkor::render

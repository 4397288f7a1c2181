#include "plugin/plugin_info.h"

#include "build_settings.h"

namespace velkor {

const PluginInfo* FillPluginInfo() {
  // Lives as long as the library; the host may keep the pointer.
  static PluginInfo info;
  info.pluginType = u"DataPlugin";
  info.shortName = u"Dastel Data Plugin";
  info.longName = u"Dastel Data Plugin for Quelmar";
  info.company = settings::kCompany;
  info.webAddress = settings::kWebAddress;
  info.email = settings::kEmail;
  info.copyright = settings::kCopyright;
  info.infoValue = 2;
  info.reserved1 = 0;
  info.reserved2 = 0;
  return &info;
}

}  // namespace velkor

#include "plugin/plugin_info.h"

#include "build_settings.h"

namespace velkor {

namespace {

// Constant-initialised: the record is complete before any code of the library
// runs and is never written, so any number of host threads may ask for it at
// once, and the host may keep the pointer for as long as the library is loaded.
constexpr PluginInfo kPluginInfo = {
    u"DataPlugin",                      // pluginType
    u"Dastel Data Plugin",              // shortName
    u"Dastel Data Plugin for Quelmar",  // longName
    settings::kCompany,
    settings::kWebAddress,
    settings::kEmail,
    settings::kCopyright,
    2,  // infoValue
    0,  // reserved1
    0,  // reserved2
};

}  // namespace

const PluginInfo* PluginInfoRecord() noexcept { return &kPluginInfo; }

}  // namespace velkor

/*
 * Returns the path that LoadedPlugin opens when its caller names none.
 */
#include "loaded_plugin.h"

namespace velkor::testing {

std::string LoadedPlugin::BuiltPluginPath() { return VELKOR_TEST_PLUGIN_PATH; }

}  // namespace velkor::testing

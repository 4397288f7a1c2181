// The five exports and the completion function. Each is a thin, guarded
// door into the library's one PluginState.
#include "plugin/boundary_guard.h"
#include "plugin/kind_name.h"
#include "plugin/library_objects.h"
#include "plugin/plugin_info.h"
#include "plugin/velkor_data.h"

namespace {

// The host gets this address only through its DownloadCallback; whatever its EventCallback throws
// ends here, after any pixels are freed.
void VELKOR_CDECL OnDownloadComplete(int32_t status, DataRequestRecord* request) noexcept {
  velkor::GuardBoundary([&] { velkor::pluginState.Complete(status, request); });
}

}  // namespace

VELKOR_EXPORT const PluginInfo* VELKOR_CDECL QuelPluginInfo(void) {
  // The cast makes Result the pointer type; a bare nullptr would deduce std::nullptr_t and not
  // compile.
  return velkor::GuardBoundary(static_cast<const PluginInfo*>(nullptr),
                               [] { return velkor::PluginInfoRecord(); });
}

VELKOR_EXPORT void VELKOR_CDECL DataSetDownloadCallback(DownloadCallback callback, void* userData) {
  velkor::GuardBoundary([&] { velkor::pluginState.SetDownloadCallback(callback, userData); });
}

// With a null callback, completed batches are still built but their outcome goes nowhere.
VELKOR_EXPORT void VELKOR_CDECL DataSetEventCallback(EventCallback callback, void* userData) {
  velkor::GuardBoundary([&] { velkor::pluginState.SetEventCallback(callback, userData); });
}

VELKOR_EXPORT bool VELKOR_CDECL DataInitLayer(const char16_t* kindName, int32_t layerId) {
  return velkor::GuardBoundary(false, [&] {
    // LowerCaseKindName builds a std::u16string from the pointer, which is undefined for null.
    if (kindName == nullptr) return false;
    return velkor::pluginState.InitLayer(velkor::LowerCaseKindName(kindName), layerId);
  });
}

// VELKOR_NOT_SENT is wrapped as int32_t because the bare enumerator would make Result
// VelkorResult, to which Request's int32_t does not convert.
VELKOR_EXPORT int32_t VELKOR_CDECL DataRequest(const DataRequestRecord* request) {
  // Out of memory means the batch never reached the host.
  return velkor::GuardBoundary(int32_t{VELKOR_NOT_SENT}, [&] {
    return velkor::pluginState.Request(request, &OnDownloadComplete);
  });
}

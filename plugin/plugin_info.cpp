#include "plugin/plugin_info.h"

#include "build_settings.h"

namespace velkor {

namespace {

constexpr PluginInfo kValues = {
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

// The host's to read, but writable memory all the same: a host that writes
// into a record in a read-only section takes the viewer down. Initialised
// from a constant, so the compiler fills it in and it is complete before any
// code of the library runs, with no place in the order of construction.
PluginInfo record = kValues;

// A host may ask from any thread. Only a field a host changed is stored, so
// calls that find the record as it should be write nothing and race with no
// host thread reading it; the atomic accesses keep calls that put the same
// value back side by side apart.
template <typename T>
void Restore(T& field, T value) noexcept {
  if (__atomic_load_n(&field, __ATOMIC_RELAXED) != value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
  }
}

}  // namespace

const PluginInfo* PluginInfoRecord() noexcept {
  Restore(record.pluginType, kValues.pluginType);
  Restore(record.shortName, kValues.shortName);
  Restore(record.longName, kValues.longName);
  Restore(record.company, kValues.company);
  Restore(record.webAddress, kValues.webAddress);
  Restore(record.email, kValues.email);
  Restore(record.copyright, kValues.copyright);
  Restore(record.infoValue, kValues.infoValue);
  Restore(record.reserved1, kValues.reserved1);
  Restore(record.reserved2, kValues.reserved2);
  return &record;
}

}  // namespace velkor

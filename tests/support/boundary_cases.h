// The boundary as a host meets it, one table for every host the tests play:
// the result codes of DataRequest and of the event, what the host receives
// (copies of the head and the URLs), what it keeps (its own records, painted
// only where placeholders are) and what the event brings. The native host
// tests and the Windows host under Wine both run every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "grid/geo_bounds.h"

namespace velkor::host {
class PluginLibrary;
}

namespace velkor::testing {

// What the host hands back for each tile of the batch.
enum class TileAnswer {
  kNone,              // no completion
  kOrdinary,          // tiles whose bytes name their place, ordinary files
  kSomePlaceholders,  // the same, but tiles 1 and 3 with placeholder files
  kAllPlaceholders,   // placeholder files only
  kBlankAerial,       // every pixel the provider's empty aerial colour
};

struct BoundaryCase {
  const char* name;
  const char16_t* kind;  // registered for the request's id; nullptr: the id is unknown
  GeoBounds rect;
  std::int32_t zoom;
  std::uint32_t width, height;
  std::int32_t requestCode;  // DataRequest's answer
  TileAnswer answer = TileAnswer::kNone;
  std::int32_t status = 0;     // the completion's status
  std::int32_t eventCode = 0;  // the event's result
  bool image = false;          // the event carries the pixels
  // The host's side of the request.
  bool nullRequest = false;      // DataRequest(nullptr)
  bool bareHead = false;         // only the 64-byte head exists
  bool downloadCallback = true;  // false: switched off before the request
  std::int32_t acceptBatch = 1;  // DownloadCallback's answer
};

extern const BoundaryCase kBoundaryCases[];
extern const std::size_t kBoundaryCaseCount;

// Runs one row against the loaded plug-in, reporting through GoogleTest.
// The plug-in's callbacks are the row's own while it runs.
void RunBoundaryCase(const host::PluginLibrary& plugin, const BoundaryCase& c);

// A host writes into the descriptor, each field alone and then all ten, and
// asks for it again each time: the plug-in's ten values are back at the same
// address. Reports through GoogleTest.
void RunDescriptorWrittenByTheHost(const host::PluginLibrary& plugin);

// For GoogleTest's test names and messages.
std::string BoundaryCaseName(const BoundaryCase& c);
inline void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

}  // namespace velkor::testing

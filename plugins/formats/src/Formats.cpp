#include <vandrel/formats.h>

#include <mutex>

#include <vandrel/support/FormatRegistry.h>

#include "PluginRegistrations.h"
#include "RawWriter.h"

namespace Vandrel {

void registerStandardFormats() {
  // Each call below is idempotent on its own; the lock keeps concurrent first calls from
  // interleaving their installs in the registries.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  registerEachPlugin();
  Support::FormatRegistry::addWriter(RawWriter::spec());
}

}  // namespace Vandrel

#pragma once
// Installing a format's factory in the registry once.

#include <mutex>

#include <vandrel/source/ImageSourceImpRegistry.h>

namespace Vandrel {
namespace Support {

/// Installs a new Factory unless the one the registry has for extension already is one: again
/// after the registry was cleared, never twice over itself. Safe to call from several threads.
template <class Factory>
void registerFactory(const char* extension) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (!dynamic_cast<Factory*>(ImageSourceImpRegistry::getFactoryForExt(extension).get()))
    ImageSourceImpRegistry::installFactory(new Factory);
}

}  // namespace Support
}  // namespace Vandrel

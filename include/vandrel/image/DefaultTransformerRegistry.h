// The process-wide registry that finds a transformer for a pair of layouts.
#pragma once

#include <vandrel/common/Export.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/ImageTransformer.h>

namespace Vandrel {

/// One factory per pair of colour schemes, plus an optional identity factory for pairs that need no
/// colour conversion. Has no lock: register and clear before images are loaded, never while.
class VD_API DefaultTransformerRegistry {
 public:
  DefaultTransformerRegistry() = delete;

  /// Files f under its pair's key "<src>.to.<dest>" and takes ownership; a factory filed there
  /// before is deleted. Registering the factory already filed changes nothing. A null f is ignored.
  static void registerFactory(ColorSpaceTransformerFactory* f);
  /// Deletes the identity factory held so far and keeps f (which may be null).
  static void setIdentityFactory(TransformerFactory* f);
  /// The factory of the pair's schemes, else the identity factory when the schemes are equal or a
  /// YIQ or YIQK source goes to Grayscale, else null. The caller owns the result.
  static ImageTransformer* newTransformer(const ImageBufferInfo& destination, const ImageBufferInfo& source);
  /// Deletes every factory, the identity factory included, once a factory has been registered or
  /// looked up; before that it does nothing.
  static void clear();
};

}  // namespace Vandrel

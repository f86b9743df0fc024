// The conversion objects that move pixels between two layouts, and the factories that make them.
#pragma once

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/image/ImageBufferInfo.h>

namespace Vandrel {

class Clut;

/// Converts a block of pixels from a source layout into a destination layout. Supplied by the
/// application; the library only calls it.
///
/// The setters may come in any order before transform(), each may be left out, and each stays in
/// force across transform() calls. Both sides always receive the same size; rows start rowBytes
/// apart. A window of kWindowNotSet and a level of kLevelNotSet mean "not set".
class VD_API ImageTransformer {
 public:
  virtual ~ImageTransformer();
  virtual void setDestination(void* data, _dimension<int> size, int rowBytes, const ImageBufferInfo& properties) = 0;
  /// The destination's colour table; only passed when it has entries.
  virtual void setClut(const Clut& clut) = 0;
  virtual void setSource(const void* data, _dimension<int> size, int rowBytes, const ImageBufferInfo& properties) = 0;
  /// The source's colour table, for palette sources. The library itself never calls it.
  virtual void setSrcClut(const Clut& clut) = 0;
  virtual void setSrcWindow(float window) = 0;
  virtual void setSrcLevel(float level) = 0;
  virtual void setDestWindow(float window) = 0;
  virtual void setDestLevel(float level) = 0;
  /// Converts every pixel of the block and writes it at the destination.
  virtual void transform() = 0;
};

/// Makes transformers for a pair of layouts; the caller owns each result.
class VD_API TransformerFactory {
 public:
  /// Virtual so that the registry that owns a factory runs its destructor.
  virtual ~TransformerFactory();
  virtual ImageTransformer* createTransformer(const ImageBufferInfo& destination, const ImageBufferInfo& source) = 0;
};

/// A factory for one pair of colour schemes (ColorSpace::Scheme numbers).
class VD_API ColorSpaceTransformerFactory : public TransformerFactory {
 public:
  virtual int getDestScheme() = 0;
  virtual int getSrcScheme() = 0;
};

}  // namespace Vandrel

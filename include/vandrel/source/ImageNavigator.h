// A viewport over an image pyramid: level, zoom, pan and focus, with the georeferencing of the view.
#pragma once

#include <cstdint>
#include <memory>

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/common/SmartPointer.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/source/ProcessCallbacks.h>

namespace Vandrel {

class FileSpecification;
class ImageBuffer;

/// Keeps the support, the rectangle of the current level's pixels that the next loadImage
/// decodes, and a GeoInfo that always describes that support at that level. Coordinates are
/// pixel indices of the current level, corners inclusive. Arithmetic that would carry a
/// coordinate beyond the range of int (zooming or focusing far into a magnifying decoder, panning
/// by huge offsets) stops at the range's bounds; the view keeps its size.
class VD_API ImageNavigator {
 public:
  using Rect = _rect<int, CoordinateSystemProperties::Screen>;
  using ImageRect = _rect<double, CoordinateSystemProperties::Image>;
  /// Any value outside 1 to 9 behaves as UpperLeft.
  using ReferencePoint = Rect::ReferencePoint;

  /// Starts at the coarsest level showing the whole image. Throws NullPointerException for a null
  /// source, a source without implementation, or one whose createDecoder returns null.
  explicit ImageNavigator(SmartPointer<ImageSource> source);
  /// Shares source and callbacks; the copy makes its own decoder when it first loads or saves.
  ImageNavigator(const ImageNavigator& other);
  /// The same fields; the target's decoder is deleted and it is left without one.
  ImageNavigator& operator=(const ImageNavigator& other);
  virtual ~ImageNavigator();

  /// Decodes the support at the current level into the buffer: prepares the decoder, begins the
  /// buffer unless it is already loading (resizing an owning, empty one to the support's size),
  /// then initialize, decode, finish and end. finish runs also when decode throws.
  virtual void loadImage(ImageBuffer& buffer);
  /// Prepares the decoder, then initialize, save (flag passed through) and finish.
  virtual void saveImage(const FileSpecification& file, bool flag);

  const SmartPointer<ImageSource> getSource() const { return source; }

  /// The support's size; GeometryException when it is inverted.
  _dimension<int> getDimensions() const;
  /// Unchecked width and height of the support.
  int getWidth() const;
  int getHeight() const;
  void setDimensions(_dimension<int> size, ReferencePoint anchor);
  void resize(int width, int height, ReferencePoint anchor);

  /// Stored unchecked.
  void setSupport(const Rect& rect);
  const Rect& getSupport() const { return support; }
  const GeoInfo& getGeoInfo() const { return geoInfo; }

  /// Ignored when not zoomable; "Invalid resolution level." above the coarsest level; a level
  /// below the finest is raised to it. The support's coordinates are then read at the new level.
  void setLevel(int newLevel);
  int getLevel() const { return level; }
  bool isZoomable() const { return minLevel < maxLevel; }

  /// The coarsest level (when zoomable) with the whole image in view.
  void iconize();
  /// Level 0 with the whole image in view, zoomable or not.
  void fullExtent();
  void zoomTo(int newLevel);
  /// Positive counts zoom in towards finer levels, keeping the view's size and centre point.
  void zoomBy(int count);

  void panTo(int x, int y, ReferencePoint anchor);
  /// Moves the support so that its anchor point lands on p.
  void panTo(_point<int> p, ReferencePoint anchor);
  void panBy(int dx, int dy);
  void panBy(_point<int> offset);

  /// Fractions of the full image: 0 at the first pixel, 1 at the last.
  void setPctSupport(const ImageRect& rect);
  ImageRect getPctSupport() const;
  /// Chooses level and position at which the region (fractions of the full image) fills the view.
  /// On a zoomable navigator the result tells whether the whole region fits; "Region of focus is
  /// too small." when it is under two pixels wide or high at the current level.
  bool focus(ImageRect region);
  /// Clips the support to the image.
  void shrinkToFit();

  /// Null is accepted and passed on to the decoder as null.
  void setCallbacks(SmartPointer<VD_ProcessCallbacks> cb) { callbacks = cb; }
  void setInterruptMethod(int (*method)());
  void setStatusMethod(void (*method)(float));

 protected:
  /// Steps shared by loadImage and saveImage: make the decoder if needed, hand it level, support
  /// and callbacks.
  ImageDecoder& prepareDecoder();
  /// Recomputes geoInfo from the source's georeferencing, the support and the level.
  void refresh();

  SmartPointer<ImageSource> source;
  Rect support;
  int level = 0;
  SmartPointer<VD_ProcessCallbacks> callbacks;
  SmartPointer<VD_DefaultCallbacks> defaultCallbacks;
  std::unique_ptr<ImageDecoder> decoder;
  /// -100 when the decoder can res up, otherwise 0.
  int minLevel = -100;
  /// The source's number of levels minus 1.
  int maxLevel = 0;
  GeoInfo geoInfo;

 private:
  void zoomByCount(int64_t count);
  /// Moves both corners by the offset, each component limited so both stay within int.
  void shift(int64_t dx, int64_t dy, int64_t dz);
};

}  // namespace Vandrel

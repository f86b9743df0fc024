// The base of every format plug-in's decoder.
#pragma once

#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/common/SmartPointer.h>
#include <vandrel/source/ProcessCallbacks.h>

namespace Vandrel {

class FileSpecification;
class ImageBuffer;

/// Turns one region of one resolution level into pixels, or writes the image to a file. For each
/// call its user sets level, support and callbacks, then calls initialize(), decode() or save(),
/// and finish() (also when they throw). Derived decoders read and set the fields directly.
class VD_API ImageDecoder {
 public:
  using Rect = _rect<int, CoordinateSystemProperties::Screen>;

  ImageDecoder();
  /// A copy shares both callback objects (not copies of them).
  ImageDecoder(const ImageDecoder&) = default;
  ImageDecoder& operator=(const ImageDecoder&) = default;
  virtual ~ImageDecoder();

  virtual void initialize() = 0;
  /// Fills the buffer with the support of the level, strip by strip through the buffer's load.
  virtual void decode(ImageBuffer& buffer) = 0;
  /// The flag's meaning belongs to the derived decoder. The base throws "Unimplemented method".
  virtual void save(const FileSpecification& file, bool flag);
  virtual void finish() = 0;

  /// Ignored unless the decoder is multi-resolution; a negative level is ignored unless it can
  /// res up. The level is not checked against the image's number of levels.
  void setLevel(int level);
  /// Stored unchanged: no clipping, no check.
  void setSupport(Rect region) { support = region; }

  bool isMultiResolution() const { return multiResolution; }
  bool canResUp() const { return resUp; }
  bool isSelective() const { return selective; }

  /// A null handle is taken as well; checkInterrupt and updateStatus then throw.
  void setCallbacks(SmartPointer<VD_ProcessCallbacks> cb) { callbacks = cb; }
  /// Both store the method in the default callbacks and make them current again, dropping
  /// callbacks given with setCallbacks.
  void setInterruptMethod(int (*method)());
  void setStatusMethod(void (*method)(float));

 protected:
  /// Throws Interrupt when the callbacks ask to stop; NullPointerException without callbacks.
  void checkInterrupt();
  /// Throws NullPointerException without callbacks.
  void updateStatus(float value);

  SmartPointer<VD_ProcessCallbacks> callbacks;
  SmartPointer<VD_DefaultCallbacks> defaultCallbacks;
  /// 0 is full resolution, n halves both sides n times, -1 doubles them.
  int level = 0;
  /// In pixels of that level, corners inclusive.
  Rect support;
  bool multiResolution = false;
  bool resUp = false;
  /// Reported only; the library does not consult it.
  bool selective = false;
};

}  // namespace Vandrel

// The progress-and-interruption channel between a long operation and the application.
#pragma once

#include <vandrel/common/Export.h>

namespace Vandrel {

/// Polled by decoders between units of work. Shared through SmartPointer handles.
class VD_API VD_ProcessCallbacks {
 public:
  VD_ProcessCallbacks() = default;
  VD_ProcessCallbacks(const VD_ProcessCallbacks&) = default;
  VD_ProcessCallbacks& operator=(const VD_ProcessCallbacks&) = default;

  /// True when the application wants the running operation to stop.
  virtual bool hasBeenTerminated() = 0;
  /// Progress; the scale belongs to the decoder and is passed through unchanged.
  virtual void updateStatus(float) = 0;
  // After the two operations, which come first in the virtual table.
  virtual ~VD_ProcessCallbacks();
};

/// Callbacks made of two plain functions supplied by the application; either may be null.
class VD_API VD_DefaultCallbacks : public VD_ProcessCallbacks {
 public:
  VD_DefaultCallbacks() = default;
  VD_DefaultCallbacks(const VD_DefaultCallbacks&) = default;
  VD_DefaultCallbacks& operator=(const VD_DefaultCallbacks&) = default;

  void setInterruptMethod(int (*method)()) { interruptMethod = method; }
  void setStatusMethod(void (*method)(float)) { statusMethod = method; }

  /// False without an interrupt method; otherwise whether it returns non-zero.
  bool hasBeenTerminated() override;
  /// Calls the status method when one is set.
  void updateStatus(float value) override;

 private:
  int (*interruptMethod)() = nullptr;
  void (*statusMethod)(float) = nullptr;
};

}  // namespace Vandrel

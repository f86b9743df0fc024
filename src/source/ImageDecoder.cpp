/*
 * Supplies the state decoders share: the level to read and the callbacks for progress and
 * cancellation. Both are reached through the callbacks handle, which starts as the default object
 * and returns to it when a plain function is installed.
 */
#include <vandrel/source/ImageDecoder.h>

#include <vandrel/common/Exception.h>

namespace Vandrel {

VD_ProcessCallbacks::~VD_ProcessCallbacks() = default;

// Without an installed function the work is not interrupted; a non-zero return asks to stop, which
// checkInterrupt turns into an Interrupt exception.
bool VD_DefaultCallbacks::hasBeenTerminated() { return interruptMethod != nullptr && interruptMethod() != 0; }

void VD_DefaultCallbacks::updateStatus(float value) {
  if (statusMethod) statusMethod(value);
}

ImageDecoder::ImageDecoder() : callbacks(), defaultCallbacks(new VD_DefaultCallbacks) { callbacks = defaultCallbacks; }

ImageDecoder::~ImageDecoder() = default;

void ImageDecoder::save(const FileSpecification&, bool) { throw Exception("Unimplemented method"); }

// Requests the decoder cannot serve are ignored, leaving the old level: any change without
// multiResolution, and negative levels without resUp.
void ImageDecoder::setLevel(int newLevel) {
  if (!multiResolution) return;
  if (newLevel < 0 && !resUp) return;
  level = newLevel;
}

void ImageDecoder::setInterruptMethod(int (*method)()) {
  defaultCallbacks->setInterruptMethod(method);
  callbacks = defaultCallbacks;
}

void ImageDecoder::setStatusMethod(void (*method)(float)) {
  defaultCallbacks->setStatusMethod(method);
  callbacks = defaultCallbacks;
}

void ImageDecoder::checkInterrupt() {
  if (!callbacks.get()) throw NullPointerException();
  if (callbacks->hasBeenTerminated()) throw Interrupt();
}

void ImageDecoder::updateStatus(float value) {
  if (!callbacks.get()) throw NullPointerException();
  callbacks->updateStatus(value);
}

}  // namespace Vandrel

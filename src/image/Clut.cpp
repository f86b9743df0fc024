/*
 * Keeps a colour table as one contiguous block in which an entry takes as many bytes as one pixel
 * of the table's layout. Access by typed pointer checks the sample size, then the index, and then
 * works at index times entry size. The table owns its look-up object, which is built with a
 * reference to the table and so has to be cloned, not shared, when the table is copied.
 */
#include <vandrel/image/Clut.h>

#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Pixel.h>

namespace Vandrel {

namespace {

const char* const kIncompatible = "Attempt to add incompatible data type to LUT";
const char* const kOutOfBounds = "LUT index out of bounds.";

}  // namespace

ClutLookUp::~ClutLookUp() = default;

Clut::Clut() = default;

// The entries must supply n times entrySize() bytes; with a null pointer the table starts zeroed.
// For 256 RGB entries of 8-bit samples that is 256 * 3 = 768 bytes.
Clut::Clut(const ColorSpace& cs, int n, ImageBufferInfo::SampleType type, const void* entries) : length(n) {
  properties.setColorSpace(cs);
  properties.setStride(cs.samplesPerPixel());
  properties.setBandDistribution(ImageBufferInfo::Interleaved);
  properties.setSampleType(type);
  std::unique_ptr<ClutLookUp> search;
  switch (type) {
    case ImageBufferInfo::UInt8: search = std::make_unique<DefaultClutLookUp<unsigned char>>(*this); break;
    case ImageBufferInfo::UInt16: search = std::make_unique<DefaultClutLookUp<unsigned short>>(*this); break;
    case ImageBufferInfo::Float32: search = std::make_unique<DefaultClutLookUp<float>>(*this); break;
    default: throw Exception("Illegal sample type");
  }
  // Tested before the cast below, which would turn a negative count into a huge size.
  if (n < 0 || cs.samplesPerPixel() < 0) throw InvalidArgumentException("negative colour table size");
  const std::size_t bytes = static_cast<std::size_t>(n) * entrySize();
  // At least one byte is allocated, so a table of no entries still has a non-null block.
  table.reset(new unsigned char[bytes > 0 ? bytes : 1]());
  if (entries) std::memcpy(table.get(), entries, bytes);
  lookUp = std::move(search);
}

Clut::Clut(const Clut& other) { *this = other; }

Clut& Clut::operator=(const Clut& other) {
  if (this == &other) return *this;
  table.reset();
  lookUp.reset();
  // The length and properties must be in place before entrySize() is used below.
  length = other.length;
  properties = other.properties;
  // The clone is bound to this table, so it does not refer back to the one copied from.
  if (other.lookUp) lookUp.reset(other.lookUp->clone(*this));
  if (other.table) {
    const std::size_t bytes = static_cast<std::size_t>(length) * entrySize();
    table.reset(new unsigned char[bytes > 0 ? bytes : 1]);
    std::memcpy(table.get(), other.table.get(), bytes);
  }
  return *this;
}

Clut::~Clut() = default;

std::size_t Clut::entrySize() const { return Pixel::blockSize(properties); }

// Takes ownership and deletes the previous look-up. Passing the current one again does nothing,
// since a reset would delete the object and keep its pointer.
void Clut::setLookUp(ClutLookUp* l) {
  if (lookUp.get() != l) lookUp.reset(l);
}

void Clut::checkIndex(int index) const {
  if (index < 0 || index >= length || !table) throw InvalidArgumentException(kOutOfBounds);
}

template <class T>
void Clut::setTyped(int index, const T* samples) {
  // Only the size of T is compared with the layout, not its type.
  if (properties.bytesPerSample() != static_cast<int>(sizeof(T))) throw InvalidArgumentException(kIncompatible);
  checkIndex(index);
  if (samples == nullptr) throw InvalidArgumentException(kIncompatible);
  std::memcpy(table.get() + static_cast<std::size_t>(index) * entrySize(), samples, entrySize());
}

template <class T>
void Clut::getTyped(int index, const T*& entry) const {
  if (properties.bytesPerSample() != static_cast<int>(sizeof(T))) throw InvalidArgumentException(kIncompatible);
  checkIndex(index);
  // The entry points into the table itself, so it is valid only until the table is assigned to or
  // destroyed.
  entry = reinterpret_cast<const T*>(table.get() + static_cast<std::size_t>(index) * entrySize());
}

void Clut::setEntry(int index, const unsigned char* samples) { setTyped(index, samples); }
void Clut::setEntry(int index, const unsigned short* samples) { setTyped(index, samples); }
void Clut::setEntry(int index, const float* samples) { setTyped(index, samples); }

void Clut::setEntry(int index, const Pixel& pixel) {
  checkIndex(index);
  // A larger pixel is accepted and only its first entrySize() bytes are used; the colour space and
  // sample type are not compared.
  if (pixel.getDataSize() < entrySize()) throw InvalidArgumentException(kIncompatible);
  if (entrySize() == 0) return;
  std::memcpy(table.get() + static_cast<std::size_t>(index) * entrySize(), pixel.getData(), entrySize());
}

void Clut::getEntry(int index, const unsigned char*& entry) const { getTyped(index, entry); }
void Clut::getEntry(int index, const unsigned short*& entry) const { getTyped(index, entry); }
void Clut::getEntry(int index, const float*& entry) const { getTyped(index, entry); }

}  // namespace Vandrel

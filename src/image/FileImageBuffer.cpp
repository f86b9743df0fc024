#include <vandrel/image/FileImageBuffer.h>

#include <algorithm>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileUtils.h>
#include <vandrel/image/Pixel.h>

namespace Vandrel {

FileImageBuffer::FileImageBuffer() { setDefaultPixelValue(Pixel(properties)); }

FileImageBuffer::FileImageBuffer(FILE* s) : stream(s) { setDefaultPixelValue(Pixel(properties)); }

FileImageBuffer::FileImageBuffer(const FileSpecification& f) : stream(FileUtils::openFile(f, "wb")), fileSpec(f) {
  setDefaultPixelValue(Pixel(properties));
}

FileImageBuffer::~FileImageBuffer() {
  if (stream) std::fclose(stream);
}

unsigned int FileImageBuffer::getNumBytesWritten() const {
  if (!stream || getLoadCount() == 0) return 0;
  const long at = std::ftell(stream);
  return at > 0 ? static_cast<unsigned int>(at) : 0;
}

void FileImageBuffer::flush() {
  if (!stream) throw IOException();
  const int rows = rowsInBlock(data, static_cast<std::size_t>(std::max(rowBytes, 0)), strip.getHeight());
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(std::max(rowBytes, 0));
  if (n == 0) return;
  if (std::fwrite(data, 1, n, stream) < n) throw IOException(fileSpec, WriteError);
}

}  // namespace Vandrel

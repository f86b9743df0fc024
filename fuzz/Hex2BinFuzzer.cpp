// Arbitrary text through hex2bin, into a buffer of exactly the size its pairs need.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <vandrel/util/MiscUtils.h>

using namespace Vandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A copy on the heap, so that a read past the text's end is caught.
  std::unique_ptr<char[]> text(new char[size > 0 ? size : 1]);
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(data[i]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[size / 2]);
  MiscUtils::hex2bin(text.get(), text.get() + size, out.get());
  std::unique_ptr<char[]> hex(new char[size / 2 * 2]);
  MiscUtils::bin2hex(out.get(), out.get() + size / 2, hex.get());
  return 0;
}

#pragma once
// What the plug-in files in the format registry.

#include <cstddef>
#include <cstdint>

#include <vandrel/support/FormatRegistry.h>

namespace Vandrel {
namespace Tiff {

/// The first four bytes of classic and big TIFF, either byte order.
bool isTiffMagic(const uint8_t* bytes, std::size_t n);

Support::WriterSpec writerSpec();

}  // namespace Tiff
}  // namespace Vandrel

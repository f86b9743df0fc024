#pragma once
// What the plug-in files in the format registry.

#include <vandrel/support/FormatRegistry.h>

namespace Vandrel {
namespace Jpeg2000 {

/// The JPEG 2000 writer with its suffixes and options.
Support::WriterSpec writerSpec();

}  // namespace Jpeg2000
}  // namespace Vandrel

#pragma once
// What the plug-in files in the format registry.

#include <vandrel/support/FormatRegistry.h>

namespace Vandrel {
namespace Webp {

/// The WebP writer with its suffix and options.
Support::WriterSpec writerSpec();

}  // namespace Webp
}  // namespace Vandrel

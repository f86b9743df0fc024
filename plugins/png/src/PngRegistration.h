#pragma once
// What the plug-in files in the format registry beside its reader.

#include <vandrel/support/FormatRegistry.h>

namespace Vandrel {
namespace Png {

Support::WriterSpec writerSpec();

}  // namespace Png
}  // namespace Vandrel

#pragma once
// What the plug-in files in the format registry beside its reader.

#include <vandrel/support/FormatRegistry.h>

namespace Vandrel {
namespace Jpeg {

Support::WriterSpec writerSpec();

}  // namespace Jpeg
}  // namespace Vandrel

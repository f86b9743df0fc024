#pragma once
// One call that installs every format plug-in of the package and the standard transformers.

#include <vandrel/formats/Export.h>

namespace Vandrel {

/// Installs every format plug-in of the package in ImageSourceImpRegistry and the standard
/// transformers in DefaultTransformerRegistry. Idempotent and safe to call from several threads.
VD_FORMATS_API void registerStandardFormats();

}  // namespace Vandrel

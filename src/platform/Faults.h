// Failures a test can inject into the platform layer, so that error paths run for any user (a
// permission-based failure never happens for root).
#pragma once

#include <vandrel/common/Export.h>

namespace Vandrel::platform {

/// Operations a test can make fail. An injected write stores half of its bytes and fails with
/// ENOSPC (a short write, as on a full disk); an injected flush fails with ENOSPC; an injected
/// close releases the file as usual, then fails with EIO.
enum class FaultPoint { CreateThread, CreateMutex, CreateLock, WriteFile, FlushFile, CloseFile };
/// Returns true to make the operation fail; null (the default) lets every operation run.
using FaultHook = bool (*)(FaultPoint);
VD_API void setFaultHook(FaultHook hook);

/// Whether the hook asks for this operation to fail.
bool injectedFault(FaultPoint point);

}  // namespace Vandrel::platform

// Debugger output, debugger breaks and the assertion prompt.
#pragma once

#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel::platform {

/// What the user chose in the assertion prompt; NoPrompt when none could be shown.
enum class DialogChoice { Abort, Retry, Ignore, NoPrompt };

/// Debugger output: the standard error stream here.
void debugOutput(const std::string& utf8);

/// Stops in an attached debugger; does nothing when no debugger is attached.
void debugBreak();

/// Asks Abort / Retry / Ignore on the controlling terminal, showing title and body.
DialogChoice askAbortRetryIgnore(const std::string& title, const std::string& body);

/// Replaces the prompt (tests); null restores the terminal prompt.
using DialogHook = DialogChoice (*)(const std::string& title, const std::string& body);
VD_API void setDialogHook(DialogHook hook);

/// Replaces where debugger output goes (tests); null restores the standard error stream.
using OutputHook = void (*)(const std::string& utf8);
VD_API void setDebugOutputHook(OutputHook hook);

}  // namespace Vandrel::platform

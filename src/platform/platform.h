// The one interface through which the library reaches the operating system.
#pragma once

#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Faults.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Threads.h"

// The one interface through which the library reaches the operating system.
#pragma once

#include "platform/Console.h"
#include "platform/Files.h"

#pragma once

// Every service of the platform layer, for the files that have not yet
// named the ones they use.

#include "platform/device.h"
#include "platform/folder.h"
#include "platform/native_name.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/thread.h"

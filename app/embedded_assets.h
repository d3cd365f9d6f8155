// The interface files and window icon compiled into the program (generated at build time).
#pragma once

#include "framework/app_assets.h"

namespace app {
const framework::AppAssets& embedded_assets();
}

// Bringing window "main" forward: unminimize, show and focus, in that order, when the window exists.
//
// Threading: any thread; the requests are posted and never waited for, their failures ignored.
#pragma once

#include "lib/app_handle.h"

namespace orvello {

void bring_main_window_forward(const AppHandle& app);

}  // namespace orvello

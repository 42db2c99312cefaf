// AppHandle: what the launcher's code holds of the running application.
//
// Every command, worker and menu action receives one. It is a bundle of the platform capabilities; copying
// it is cheap and every copy refers to the same objects, which live for the whole process (the GTK shell
// in the product, the fakes in tests).
//
// Threading: the handle itself is immutable; each capability states its own threading rules.
#pragma once

#include "platform/autostart.h"
#include "platform/browser_lookup.h"
#include "platform/dialogs.h"
#include "platform/keep_awake.h"
#include "platform/opener.h"
#include "platform/shell.h"

namespace orvello {

struct AppHandle {
  Shell* shell = nullptr;
  Dialogs* dialogs = nullptr;
  Opener* opener = nullptr;
  Autostart* autostart = nullptr;
  KeepAwake* keep_awake = nullptr;
  BrowserLookup* browsers = nullptr;
};

}  // namespace orvello

// The web server statements: "Get IIS Site List", "Get IIS Site Index", "Get IIS Property",
// "Set IIS Property", "Create IIS Site", "Create Virtual Folder", "Delete IIS Site", "Delete
// Virtual Folder", "Control IIS Site" and "IIS Anonymous User". Each works directly through
// the web server operations of the system services on the host that IISHOST names.
#pragma once
#include <span>

#include "script/CommandTable.h"

namespace tarvex {

std::span<const TCommandEntry> IisStatementRows();

}  // namespace tarvex

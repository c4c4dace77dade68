// The support library's notifications: the refresh and share requests that
// the module makes and the factory's failure reports, passed to the one
// observer that the host may install, and counted whether or not one
// listens.
#pragma once

#include <string>

#include "module/host/SupportExports.h"

namespace tandil {

// Counts the notification and hands it to the observer, if any.
void Notify(int kind, int argument, void* object, const std::string& text);

TandilObserver SetObserver(TandilObserver observer, void* context);

ULONG NotificationCount(int kind);

}  // namespace tandil

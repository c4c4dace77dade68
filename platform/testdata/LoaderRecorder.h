// A log of events shared by the loader tests and the libraries they load, so
// that what a library's DllMain and static objects did can be read after the
// library is gone.
#pragma once

#include <string>
#include <vector>

void RecordLoaderEvent(const std::string& event);

// The events recorded since the last call, oldest first.
std::vector<std::string> TakeLoaderEvents();

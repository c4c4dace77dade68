// A server file for the event tests that makes event loggers but no event
// records, so that an event can get only one of its two objects. Its loggers
// count themselves and the records they were given.
#pragma once

#include "platform/Com.h"

// Live logger objects, and the number ever made.
using PFN_LoggerOnlyCount = long (*)();
inline constexpr char kLoggerOnlyLiveCount[] = "LoggerOnlyLiveCount";
inline constexpr char kLoggerOnlyMadeCount[] = "LoggerOnlyMadeCount";
// The server by its platform name (detail::LibraryFileName gives its file).
inline constexpr char kLoggerOnlyServerName[] = "instructions_logger_only_server.dll";

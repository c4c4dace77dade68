// The administrator's commands and the read-only views, each registered by
// one function of its own file (CommandLine.h):
// - queue add|modify|delete|import (QueueCommand.cpp): instructions for the
//   user of the home, appended to "ProvManager" under the pass mutex;
// - status (StatusCommand.cpp): every item of "ProvManager" with its result;
// - creds (CredsCommand.cpp): the credential list, secrets masked unless the
//   passphrase is given;
// - events (EventsCommand.cpp): the event log.
#pragma once

#include "cli/CommandLine.h"

namespace cli {

void AddQueueCommand(CLI::App* app, CommandAction* action);
void AddStatusCommand(CLI::App* app, CommandAction* action);
void AddCredsCommand(CLI::App* app, CommandAction* action);
void AddEventsCommand(CLI::App* app, CommandAction* action);

}  // namespace cli

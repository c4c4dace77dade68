// Every command of wendaro, each registered by the one function of its own
// file (CommandLine.h), in the order the top-level --help lists them:
// - init (InitCommand.cpp): makes a home;
// - run (RunCommand.cpp): one provisioning pass, as the agent runs it;
// - queue add|modify|delete|import (QueueCommand.cpp): instructions for the
//   user of the home, appended to "ProvManager" under the pass mutex;
// - status (StatusCommand.cpp): every item of "ProvManager" with its result;
//   with --store alone, the users of a server store with a published key;
// - creds (CredsCommand.cpp): the credential list, secrets masked unless the
//   passphrase is given;
// - events (EventsCommand.cpp): the event log;
// - store sections|list|get|set|delete (StoreCommand.cpp): raw values;
//   store copy (StoreCopy.cpp): the home's store moved to a server or back;
//   store server setup|owner|admin (ServerCommand.cpp): a database set up
//   for the server store, its users and administrators registered;
// - demo (DemoCommand.cpp): the whole story in a fresh home;
// - selfcheck (SelfCheck.cpp): the platform layer in the home.
#pragma once

#include "cli/CommandLine.h"

namespace cli {

void AddInitCommand(CLI::App* app, CommandAction* action);
void AddRunCommand(CLI::App* app, CommandAction* action);
void AddQueueCommand(CLI::App* app, CommandAction* action);
void AddStatusCommand(CLI::App* app, CommandAction* action);
void AddCredsCommand(CLI::App* app, CommandAction* action);
void AddEventsCommand(CLI::App* app, CommandAction* action);
void AddStoreCommand(CLI::App* app, CommandAction* action);
// `store copy` (StoreCopy.cpp) and `store server` (ServerCommand.cpp),
// subcommands of `store`.
void AddStoreCopyCommand(CLI::App* store, CommandAction* action);
void AddStoreServerCommand(CLI::App* store, CommandAction* action);
void AddDemoCommand(CLI::App* app, CommandAction* action);
void AddSelfCheckCommand(CLI::App* app, CommandAction* action);

}  // namespace cli

// `wendaro store server setup|owner|admin --store URL`: sets a PostgreSQL database
// up for the server store and registers its users and administrators
// (components/pgstore/ServerSetup.h), as a role that may create roles and
// schemas there (a superuser, or the database's owner with CREATEROLE).
// Each step is one transaction; running one again changes nothing.
#include <cstdio>
#include <memory>
#include <string>

#include "agent/ServerStore.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/StoreAccess.h"

namespace cli {

namespace {

// One type serves all three subcommands, each with an object of its own; setup fills in store
// only, and admin leaves role empty.
struct ServerOptions {
    std::string store;
    std::string name;  // owner: the user's name; admin: the role
    std::string role;  // owner: the user's login role
};

// Turns the outcome of a server call into output and an exit code. A failure always gives
// kExitSetup, whatever its cause, and prints message; what is printed only on success, although
// callers build it beforehand.
int Done(bool ok, const std::string& message, const std::string& what) {
    if (!ok) return Fail(kExitSetup, OnCommandLine(message));
    std::printf("%s\n", what.c_str());
    return kExitOk;
}

// Makes a subcommand with the --store option they all need. CLI11 keeps a reference to
// options->store and writes to it while parsing, so the object has to outlive this call.
CLI::App* AddServerAction(CLI::App* server, const char* name, const char* description,
                          const std::shared_ptr<ServerOptions>& options) {
    CLI::App* command = AddCommand(server, name, description, kStoreCommand);
    command
        ->add_option("--store", options->store,
                     "The database's libpq connection string or URI (no password in it), as a "
                     "role that may create roles and schemas there")
        ->required();
    return command;
}

}  // namespace

void AddStoreServerCommand(CLI::App* store, CommandAction* action) {
    CLI::App* server =
        AddCommand(store, "server",
                   "Set a database up for the server store and register its users\n"
                   "The server store keeps every user's credential store in one PostgreSQL "
                   "database: setup makes its schema and group roles, owner registers a user "
                   "with the login role the user connects as, admin makes a login role an "
                   "administrator's. Each is one transaction, and running it again changes "
                   "nothing.",
                   kStoreCommand);
    // Exactly one of setup, owner and admin must follow; a bare "server" is a usage error.
    server->require_subcommand(1);

    // Shared ownership keeps the options alive after this function returns: the action captures
    // the pointer by value, and parsing fills the object in before the action reads it.
    auto setup = std::make_shared<ServerOptions>();
    CLI::App* setupCommand = AddServerAction(
        server, "setup", "Make the store's schema, tables, rights and group roles", setup);
    SetAction(setupCommand, action, [setup](const CommandContext&) {
        std::string message;
        const bool ok = agent::SetUpServerStore(setup->store, &message);
        return Done(ok, message, "the database is set up for the server store");
    });

    auto owner = std::make_shared<ServerOptions>();
    CLI::App* ownerCommand = AddServerAction(
        server, "owner", "Register a user and the login role the user's homes connect as", owner);
    // NAME has no dashes, so it is positional, while the role is a named option; the two cannot be
    // swapped by accident on the command line.
    ownerCommand->add_option("NAME", owner->name, "The user's name (the store owner)")->required();
    ownerCommand
        ->add_option("--role", owner->role,
                     "The user's own login role (made, without a password, when missing)")
        ->required();
    // The options are read when the action runs, not here, where the strings are still empty.
    SetAction(ownerCommand, action, [owner](const CommandContext&) {
        std::string message;
        const bool ok =
            agent::RegisterServerOwner(owner->store, owner->name, owner->role, &message);
        return Done(ok, message,
                    "user \"" + owner->name + "\" connects as role \"" + owner->role + "\"");
    });

    auto admin = std::make_shared<ServerOptions>();
    CLI::App* adminCommand = AddServerAction(
        server, "admin", "Make a login role an administrator's (queue for every user)", admin);
    // The positional ROLE goes into name, not into role, and the action below passes name as the
    // role.
    adminCommand
        ->add_option("ROLE", admin->name, "The login role (made, without a password, when missing)")
        ->required();
    SetAction(adminCommand, action, [admin](const CommandContext&) {
        std::string message;
        const bool ok = agent::RegisterServerAdministrator(admin->store, admin->name, &message);
        return Done(ok, message, "role \"" + admin->name + "\" is an administrator's");
    });
}

}  // namespace cli

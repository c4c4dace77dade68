// `wendaro owners --store URL`: the users of a server store who have a
// published key, that is, whose pass has run once, so that instructions can
// be queued for them: each owner registered in the database that the
// connection names, read as the administrator's side reads them (the
// published key as a pass finds it), without any owner's lock. Reads only.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "admin/InstructionWriter.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/StoreAccess.h"
#include "cli/ValueText.h"
#include "components/pgstore/BatchStore.h"
#include "components/pgstore/OwnerBatch.h"

namespace cli {

namespace {

struct OwnersOptions {
    std::string store;
    bool json = false;
};

int RunOwners(const OwnersOptions& options) {
    pgstore::CServerOwnerBatch batch;
    if (batch.Open(options.store, {}, pgstore::ServerOpen::kReadOnly, 0) !=
        store::StoreStatus::kOk) {
        return Fail(kExitSetup, OnCommandLine(batch.Message()));
    }
    nlohmann::ordered_json listing = nlohmann::ordered_json::array();
    for (const std::string& owner : batch.Owners()) {
        ComPtr<IManageStorage> store;
        if (const HRESULT hr = pgstore::CreateBatchStore(&batch, owner, &store); FAILED(hr)) {
            return Fail(kExitSetup, StoreFailure("making the store object", hr));
        }
        std::vector<BYTE> key;
        if (!FindPublishedUserKey(store.Get(), &key)) continue;
        if (options.json) {
            listing.push_back({{"owner", owner}, {"publicKeyBytes", key.size()}});
        } else {
            std::printf("%s\n", owner.c_str());
        }
    }
    if (options.json) PrintJson(&listing);
    return kExitOk;
}

}  // namespace

void AddOwnersCommand(CLI::App* app, CommandAction* action) {
    auto options = std::make_shared<OwnersOptions>();
    CLI::App* command = AddCommand(
        app, "owners",
        "List the users of a server store with a published key\n"
        "Every user (store owner) registered on the server store that --store names whose "
        "provisioning key is published (a pass of the user ran), in byte order: the users "
        "that instructions can be queued for. Needs an administrator's role; reads only.",
        kOwnersCommand);
    command
        ->add_option("--store", options->store,
                     "The server store's libpq connection string or URI (no password in it)")
        ->required();
    command->add_flag("--json", options->json,
                      "Print a JSON array of {\"owner\", \"publicKeyBytes\"}");
    SetAction(command, action, [options](const CommandContext&) { return RunOwners(*options); });
}

}  // namespace cli

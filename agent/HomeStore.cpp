/*
 * Chooses between the two kinds of credential store and sends each request to the matching one.
 * ReadHomeStore makes the choice once, and the other functions follow `onServer` in the object
 * they are given, without reading the settings again.
 */
#include "agent/HomeStore.h"

#include "agent/ServerStore.h"

namespace agent {

std::string HomeStore::Name() const {
    return onServer ? "the server store of owner \"" + server.owner + "\""
                    : "the store " + file.databasePath;
}

HomeStore ReadHomeStore() {
    HomeStore home;
    home.server = store::ReadServerStoreSettings();
    home.onServer = !home.server.connection.empty();
    // A Connection wins: `file` then keeps its default values and must not be used.
    if (!home.onServer) home.file = store::ReadStoreSettings();
    return home;
}

store::PassphraseResult DeriveHomeStoreKey(const HomeStore& home, const char* passphrase,
                                           size_t length, BYTE* key, std::string* message) {
    return home.onServer ? DeriveServerProtectionKey(home.server, passphrase, length, key, message)
                         : store::DeriveProtectionKey(home.file.databasePath, passphrase, length,
                                                      key, message);
}

bool OwnerLockHeldElsewhere(const HomeStore& home) {
    return home.onServer && IsOwnerLockHeld(home.server);
}

}  // namespace agent

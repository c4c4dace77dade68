// A second process for the store's tests: opens the store of the current
// home folder and runs the operations given as arguments, in order.
//   select:S       SelectSection S
//   write:N=V      WriteValue N = V (text without NUL), expecting S_OK
//   busy-write:N=V WriteValue expecting kStoreBusy
//   save           Save, expecting S_OK
//   delete-section DeleteSection, expecting S_OK
//   expect:N=V     ReadValue N, expecting V
//   absent:N       ReadValue N, expecting kStoreNotFound
//   kill           ends the process at once with SIGKILL (on Windows by
//                  TerminateProcess, with exit code 128 + SIGKILL's number)
// Exit code 0 when every operation did as expected, 1 when the store could
// not be made, 3 when it could not be made because it was busy, 2 for an
// unknown operation, 10 + i when operation i failed. The server file is
// ChildServerFile()'s (StoreTesting.h).
#include <csignal>
#include <cstdio>
#include <string>

#include "components/store/StoreResults.h"
#include "components/store/StoreTesting.h"

namespace {

using store::testing::Read;
using store::testing::Write;

// The text before and after the first '=' of `argument`.
void Split(const std::string& argument, std::string* name, std::string* value) {
    const size_t equals = argument.find('=');
    *name = argument.substr(0, equals);
    *value = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
}

bool Run(IManageStorage* store, const std::string& op, bool* known) {
    const size_t colon = op.find(':');
    const std::string verb = op.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : op.substr(colon + 1);
    std::string name;
    std::string value;
    Split(argument, &name, &value);
    *known = true;
    if (verb == "select") return store->SelectSection(0, argument.c_str()) == S_OK;
    if (verb == "write") return Write(store, name.c_str(), value) == S_OK;
    if (verb == "busy-write") return Write(store, name.c_str(), value) == store::kStoreBusy;
    if (verb == "save") return store->Save() == S_OK;
    if (verb == "delete-section") return store->DeleteSection() == S_OK;
    if (verb == "expect") {
        const auto result = Read(store, name.c_str());
        return result.hr == S_OK && result.bytes == value;
    }
    if (verb == "absent") return Read(store, argument.c_str()).hr == store::kStoreNotFound;
    if (verb == "kill") {
        std::fflush(nullptr);
#ifdef _WIN32
        TerminateProcess(GetCurrentProcess(), 128 + 9);
#else
        std::raise(SIGKILL);
#endif
    }
    *known = false;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    store::testing::CStoreServer server(store::testing::ChildServerFile());
    ComPtr<IManageStorage> store;
    const HRESULT created = server.IsLoaded() ? server.Create(&store) : E_FAIL;
    if (FAILED(created)) {
        std::fprintf(stderr, "store: %s\n", server.IsLoaded() ? server.LastError().c_str() : "");
        return created == store::kStoreBusy ? 3 : 1;
    }
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        if (!Run(store.Get(), argv[i], &known)) {
            std::fprintf(stderr, "operation %d (%s) failed\n", i, argv[i]);
            return known ? 10 + i : 2;
        }
    }
    return 0;
}

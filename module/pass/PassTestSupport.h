// Test support of the pass's tests: a private home with the real credential
// store under a passphrase, a view whose browser authenticates with the
// store's key shares, and the items of "ProvManager" written value by value.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/store/StoreTesting.h"
#include "module/foundation/RegistryNames.h"
#include "module/host/JXShellView.h"
#include "module/host/StoredValueCodec.h"
#include "module/pass/ProvisionManager.h"
#include "module/pass/ProvisionNames.h"
#include "platform/Window.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/RegistryTesting.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/KeyTesting.h"
#include "tests/support/MakeObject.h"
#include "tests/support/StoreKeyShares.h"
#include "tests/support/StoredText.h"

namespace passtest {

using keytest::Bytes;
using keytest::KeyPair;
using keytest::MakeKeyPair;

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline constexpr char kPassphrase[] = "pass phrase of the tests";
inline constexpr char kHostWindowClass[] = "WendaroPassTestHost";

// A fresh home with the real store under a passphrase, a view, and a browser
// that authenticates with the store's key shares.
class PassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded()) << server_.LastError();
        ASSERT_TRUE(store::testing::CreateLowCostVerifier(home_.DatabasePath(), kPassphrase));
        ASSERT_TRUE(
            test_support::MakeKeyShares(home_.DatabasePath(), kPassphrase, &shareA_, &shareB_));
        browser_->SetAuthObjects(shareA_.Get(), shareB_.Get());

        ASSERT_HR(S_OK, server_.Create(&store_));
        store_->SetProtection(nullptr, nullptr);

        // The view makes its own store object from the server file that
        // the machine's Shell\Resource names: the test's database.
        detail::SetRegistryText(
            HKEY_LOCAL_MACHINE, (std::string(kProductKey) + "\\" + kShellSection).c_str(),
            kStoreResourceEntry, detail::BuiltFile(detail::LibraryFileName("wendaro_store.dll")));

        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = kHostWindowClass;
        RegisterClassA(&windowClass);  // already registered by an earlier test: fine
        hostWindow_ = CreateWindowExA(0, kHostWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      nullptr, nullptr);
        ASSERT_NE(hostWindow_, nullptr);
        browser_->SetHostWindow(hostWindow_);

        ComPtr<IKAEShellView> view;
        ASSERT_HR(S_OK, ComCreateInstance<CJXShellView>(
                            nullptr, IID_IKAEShellView,
                            reinterpret_cast<void**>(view.ReleaseAndGetAddressOf())));
        view_ = static_cast<CJXShellView*>(view.Get());
        viewReference_ = view;
    }
    void TearDown() override {
        viewReference_.Reset();
        if (hostWindow_ != nullptr) DestroyWindow(hostWindow_);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // One whole pass through the view, as the agent runs it; its result.
    HRESULT RunPass() { return view_->CreateViewWindow(browser_, nullptr, nullptr); }

    // The completion messages posted to the host window so far (taken from
    // the queue).
    int CompletionMessages() {
        int count = 0;
        MSG message;
        while (PeekMessageA(&message, hostWindow_, 0, 0, PM_REMOVE)) {
            if (message.message == kPassCompleteMessage && message.wParam == kPassCompleteCode) {
                ++count;
            }
        }
        return count;
    }

    // Hands the view the key shares, as an authentication does.
    void Authenticated() { ASSERT_HR(S_OK, view_->OnAuthSuccess(shareA_.Get(), shareB_.Get())); }

    // A pass over `store` (the test's store by default).
    std::unique_ptr<CProvisionManager> Pass(IManageStorage* store = nullptr) {
        return std::make_unique<CProvisionManager>(store != nullptr ? store : store_.Get(), view_);
    }

    // Writes `bytes` exactly into `section`, with protect flag `protect`
    // (which uses the key shares) and saves.
    void Put(const std::string& section, const std::string& name, const std::string& bytes,
             LONG protect = 0) {
        store_->SetProtection(protect ? shareA_.Get() : nullptr, protect ? shareB_.Get() : nullptr);
        store_->SelectSection(0, section.c_str());
        ASSERT_HR(S_OK, store::testing::Write(store_.Get(), name.c_str(), bytes, protect));
        ASSERT_HR(S_OK, store_->Save());
        store_->SetProtection(nullptr, nullptr);
    }
    void PutCounter(LONG counter) {
        Put(kProvManagerSection, kCounterValue, StoredCounterBytes(static_cast<DWORD>(counter)));
    }
    // ProvItem<index> naming `section`.
    void PutItem(unsigned long index, const std::string& section) {
        Put(kProvManagerSection, NumberedName(kProvItemPrefix, index), StoredTextBytes(section));
    }
    // An instruction section with its texts (each written with its NUL).
    void PutInstruction(const std::string& section,
                        const std::map<std::string, std::string>& texts) {
        for (const auto& [name, text] : texts) Put(section, name, StoredTextBytes(text.c_str()));
    }
    // `value` as chunks name0, name1, ... of 150 bytes.
    void PutChunks(const std::string& section, const std::string& name, const Bytes& value,
                   LONG protect) {
        size_t index = 0;
        size_t offset = 0;
        do {
            const size_t size = std::min<size_t>(150, value.size() - offset);
            Put(section, name + std::to_string(index++),
                std::string(value.begin() + offset, value.begin() + offset + size), protect);
            offset += size;
        } while (offset < value.size());
    }
    // A key item ProvItem<index> of `type`; its private key protected when
    // `protect`.
    void PutKeyItem(unsigned long index, const char* type, const KeyPair& pair, LONG protect) {
        const std::string section = "ProvItem" + std::to_string(index);
        PutItem(index, section);
        Put(section, kKeyTypeValue, StoredTextBytes(type));
        PutChunks(section, kPublicKeyValue, pair.publicBlob, 0);
        PutChunks(section, kPrivateKeyValue, pair.privateBlob, protect);
    }

    // Value `name` of `section` as a fresh store object sees it: only what
    // was saved. Protected values are read with the key shares.
    store::testing::ReadResult Saved(const std::string& section, const char* name,
                                     bool withProtection = false) {
        const ComPtr<IManageStorage> fresh = Fresh(section);
        fresh->SetProtection(withProtection ? shareA_.Get() : nullptr,
                             withProtection ? shareB_.Get() : nullptr);
        return store::testing::Read(fresh.Get(), name);
    }
    // A fresh store object in `section`, which sees only what was saved.
    ComPtr<IManageStorage> Fresh(const std::string& section) {
        ComPtr<IManageStorage> fresh;
        EXPECT_HR(S_OK, server_.Create(&fresh));
        if (fresh) fresh->SelectSection(0, section.c_str());
        return fresh;
    }
    // Text `name` of `section` as saved (test_support::TextOrAbsent).
    std::string SavedText(const std::string& section, const char* name) {
        return test_support::TextOrAbsent(Fresh(section).Get(), name);
    }
    // The saved Counter, or -999 when there is none.
    LONG SavedCounter() {
        DWORD counter = 0;
        return ReadStoredCounter(Fresh(kProvManagerSection).Get(), kCounterValue, &counter)
                   ? static_cast<LONG>(counter)
                   : -999;
    }

    store::testing::CTemporaryHome home_;
    store::testing::CStoreServer server_;
    ComPtr<IUnknown> shareA_;
    ComPtr<IUnknown> shareB_;
    ComPtr<IKAEShellBrowser> browserReference_;
    CFakeBrowser* browser_ = test_support::MakeHeldObject<CFakeBrowser>(&browserReference_);
    ComPtr<IManageStorage> store_;
    HWND hostWindow_ = nullptr;
    ComPtr<IKAEShellView> viewReference_;
    CJXShellView* view_ = nullptr;  // held by viewReference_
};

}  // namespace passtest

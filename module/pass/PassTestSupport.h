// Test support of the pass's tests: a private home with the real credential
// store under a passphrase, a view whose browser authenticates with the
// store's key shares, the items of "ProvManager" written value by value, key
// pairs of the platform's default length, and the refresh requests that
// reached the support library.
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

#include "components/store/StoreProtection.h"
#include "components/store/StoreTesting.h"
#include "components/support/testdata/SupportObserver.h"
#include "module/host/JXShellView.h"
#include "module/host/StoredValueCodec.h"
#include "module/keys/KeyTestSupport.h"
#include "module/pass/ProvisionManager.h"
#include "module/pass/ProvisionNames.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "tests/support/FakeShellBrowser.h"
#include "tests/support/ForwardingStorage.h"
#include "tests/support/StoreKeyShares.h"

namespace passtest {

using Bytes = std::vector<BYTE>;

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An exported pair: PUBLICKEYBLOB and PRIVATEKEYBLOB.
struct KeyPair {
    Bytes publicBlob;
    Bytes privateBlob;
};

inline Bytes Export(HCRYPTKEY key, DWORD type) {
    DWORD length = 0;
    EXPECT_TRUE(CryptExportKey(key, 0, type, 0, nullptr, &length));
    Bytes blob(length);
    EXPECT_TRUE(CryptExportKey(key, 0, type, 0, blob.data(), &length));
    blob.resize(length);
    return blob;
}

// A new exchange pair of the provider's default length.
inline KeyPair MakeKeyPair() {
    const CCryptProvider provider = keytest::VerifyContext();
    CCryptKey key;
    EXPECT_TRUE(CryptGenKey(provider.Get(), AT_KEYEXCHANGE, CRYPT_EXPORTABLE, key.Put()));
    return KeyPair{Export(key.Get(), PUBLICKEYBLOB), Export(key.Get(), PRIVATEKEYBLOB)};
}

// An IManageStorage wrapper that records every text written, with its
// section, in order.
class CRecordingStorage final : public CForwardingStorage {
  public:
    struct Write {
        std::string section;
        std::string name;
        std::string bytes;
    };
    using CForwardingStorage::CForwardingStorage;

    HRESULT STDMETHODCALLTYPE SelectSection(LONG reserved, const char* section) override {
        current_ = section;
        return CForwardingStorage::SelectSection(reserved, section);
    }
    HRESULT STDMETHODCALLTYPE WriteValue(const char* name, const BYTE* data, DWORD length,
                                         LONG protect) override {
        writes_.push_back(Write{current_, name, std::string(data, data + length)});
        return CForwardingStorage::WriteValue(name, data, length, protect);
    }
    // The values written under `name` in `section`, in order.
    std::vector<std::string> Written(const std::string& section, const char* name) const {
        std::vector<std::string> values;
        for (const Write& write : writes_) {
            if (write.section == section && write.name == name) values.push_back(write.bytes);
        }
        return values;
    }

  private:
    std::string current_;
    std::vector<Write> writes_;
};

inline constexpr char kPassphrase[] = "pass phrase of the tests";
inline constexpr char kHostWindowClass[] = "WendaroPassTestHost";

// A file built next to the test executable.
inline std::string BuiltFile(const char* name) {
    char path[4096];
    const std::string executable(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
    return executable.substr(0, executable.rfind('/') + 1) + name;
}

// A fresh home with the real store under a passphrase, a view, and a browser
// that authenticates with the store's key shares.
class PassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded()) << server_.LastError();
        ASSERT_TRUE(test_support::CreateVerifier(home_.DatabasePath(), kPassphrase));
        ASSERT_TRUE(test_support::MakeKeyShares(home_.DatabasePath(), kPassphrase, &shareA_, &shareB_));
        browser_.AnswerWithSuccess(shareA_.Get(), shareB_.Get());

        ASSERT_HR(S_OK, server_.Create(&store_));
        store_->SetProtection(nullptr, nullptr);

        // The view makes its own store object from the server file that
        // the machine's Shell\Resource names: the test's database.
        HKEY shell = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Shell", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &shell, nullptr),
            static_cast<LSTATUS>(ERROR_SUCCESS));
        const std::string server = BuiltFile("libwendaro_store.so");
        ASSERT_EQ(RegSetValueExA(shell, "Resource", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(server.c_str()),
                                 static_cast<DWORD>(server.size() + 1)),
                  static_cast<LSTATUS>(ERROR_SUCCESS));
        RegCloseKey(shell);

        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = kHostWindowClass;
        RegisterClassA(&windowClass);  // already registered by an earlier test: fine
        hostWindow_ = CreateWindowExA(0, kHostWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      nullptr, nullptr);
        ASSERT_NE(hostWindow_, nullptr);
        browser_.SetHostWindow(hostWindow_);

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
    HRESULT RunPass() { return view_->CreateViewWindow(&browser_, nullptr, nullptr); }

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
        ComPtr<IManageStorage> fresh;
        EXPECT_HR(S_OK, server_.Create(&fresh));
        fresh->SetProtection(withProtection ? shareA_.Get() : nullptr,
                             withProtection ? shareB_.Get() : nullptr);
        fresh->SelectSection(0, section.c_str());
        return store::testing::Read(fresh.Get(), name);
    }
    // The saved Counter, or -999 when there is none.
    LONG SavedCounter() {
        const store::testing::ReadResult counter = Saved(kProvManagerSection, kCounterValue);
        if (counter.dataWasNull || counter.bytes.size() != 4) return -999;
        LONG value = 0;
        std::memcpy(&value, counter.bytes.data(), 4);
        return value;
    }

    store::testing::CTemporaryHome home_;
    store::testing::CStoreServer server_;
    ComPtr<IUnknown> shareA_;
    ComPtr<IUnknown> shareB_;
    CFakeShellBrowser browser_;
    ComPtr<IManageStorage> store_;
    HWND hostWindow_ = nullptr;
    ComPtr<IKAEShellView> viewReference_;
    CJXShellView* view_ = nullptr;  // held by viewReference_
};

}  // namespace passtest

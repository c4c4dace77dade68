// One home with a credential store for whole-pass benchmarks: a key pair
// published, `credentials` credentials seeded and `instructions` due
// instructions queued in a fixed mix, over the store server that a backend
// names (the SQLite store's, or the server store's with its settings), and
// the pass's loading and processing run over a store object of it.
//
// Instruction i, in queue order: every fifth a DELETE of an existing
// credential, two of five a MODIFY of one, the rest ADDs of new ones; the two
// ciphers alternate. Credential n: ConfigKey App<n % 10>, user id user<n>,
// password pw<n>. All of it is setup, outside the timed loops.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "admin/InstructionWriter.h"
#include "bench/support/BenchStore.h"
#include "components/store/StoreProtection.h"
#include "module/host/JXShellView.h"
#include "module/host/StoredValueCodec.h"
#include "module/keys/KeyContainer.h"
#include "module/pass/ProvisionManager.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/Loader.h"
#include "platform/Registry.h"

namespace bench {

namespace fs = std::filesystem;

inline constexpr int kApplications = 10;
inline constexpr char kPassphrase[] = "bench pass phrase";

inline std::string Application(int i) { return "App" + std::to_string(i % kApplications); }

inline void Write(IManageStorage* store, const std::string& name, const std::string& bytes,
                  LONG protect) {
    (void)store->WriteValue(name.c_str(), reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size()), protect);
}

// The credential that DELETE or MODIFY instruction i names.
inline int ExistingCredential(int i, int credentials) { return (i * 7919) % credentials; }
// The application whose credentials instruction i's search reads the user id
// of: its own ConfigKey's.
inline int SearchApplication(int i, int credentials) {
    return (i % 5 < 3 ? ExistingCredential(i, credentials) : i) % kApplications;
}

// Where the fixture's store is: the store server's file, and the setting-up
// of the home for it: its settings written into the (fresh) home's registry
// and the passphrase verifier made, the protection key derived into `key`
// (kProtectionKeySize bytes). False with *message.
struct PassBackend {
    const char* serverFile = kStoreServerFile;
    std::function<bool(const std::string& home, BYTE* key, std::string* message)> prepare;
};

// The SQLite store in the home's store.db.
inline PassBackend FileBackend() {
    PassBackend backend;
    backend.prepare = [](const std::string& home, BYTE* key, std::string* message) {
        const std::string database = home + "/store.db";
        return store::CreatePassphraseVerifier(database, kPassphrase, sizeof(kPassphrase) - 1,
                                               message) == store::PassphraseResult::kOk &&
               store::DeriveProtectionKey(database, kPassphrase, sizeof(kPassphrase) - 1, key,
                                          message) == store::PassphraseResult::kOk;
    };
    return backend;
}

class CPassFixture {
  public:
    CPassFixture(int credentials, int instructions, const PassBackend& backend = FileBackend())
        : credentials_(credentials), instructions_(instructions) {
        std::random_device random;
        home_ = (fs::temp_directory_path() / ("wendaro-pass-bench-" + std::to_string(random())))
                    .string();
        fs::create_directories(home_);
        Select();
        if (server_.Load(backend.serverFile) != ServerLoad::kLoaded) {
            Die("cannot load the store");
        }
        std::string message;
        if (!backend.prepare(home_, key_.data(), &message)) Die(message.c_str());
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        if (FAILED(store::CreateKeyShareObjects(key_.data(), &a, &b))) Die("no key shares");
        shareA_.Attach(a);
        shareB_.Attach(b);
        auto* view = new CComObject<CJXShellView>();
        view_ = view;
        viewReference_.Attach(view);
        (void)view_->OnAuthSuccess(a, b);

        WriteTemplates();
        ComPtr<IManageStorage> store = Create();
        PublishKey(store.Get());
        SeedCredentials(store.Get());
        QueueInstructions(store.Get());
        store.Reset();
        const std::string database = home_ + "/store.db";
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path file = database + suffix;
            if (fs::exists(file)) fs::copy_file(file, home_ + "/start.db" + suffix);
        }
    }
    ~CPassFixture() {
        viewReference_.Reset();
        server_.Unload();
        std::error_code error;
        fs::remove_all(home_, error);
    }
    CPassFixture(const CPassFixture&) = delete;
    CPassFixture& operator=(const CPassFixture&) = delete;

    // Makes this fixture's home the process's.
    void Select() const {
        setenv("WENDARO_HOME", home_.c_str(), 1);
        detail::ReloadRegistryForTesting();
    }

    // Puts a SQLite store's database back as it was before any pass and
    // selects this fixture's home.
    void Restore() const {
        Select();
        const std::string database = home_ + "/store.db";
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(database + suffix);
            const fs::path saved = home_ + "/start.db" + suffix;
            if (fs::exists(saved)) fs::copy_file(saved, database + suffix);
        }
    }

    ComPtr<IManageStorage> Create() const {
        ComPtr<IManageStorage> store = CreateStore(server_);
        if (!store) Die("cannot make a store");
        return store;
    }

    // One pass's loading and processing over `store`.
    void RunPass(IManageStorage* store) const {
        CProvisionManager pass(store, view_);
        if (!pass.LoadInstructions()) Die("nothing queued");
        pass.ProcessInstructions();
    }

    int Credentials() const { return credentials_; }
    int Instructions() const { return instructions_; }
    const std::vector<std::vector<BYTE>>& InstructionKeys() const { return instructionKeys_; }
    CKeyContainer& Keys() { return keys_; }
    IUnknown* ShareA() const { return shareA_.Get(); }
    IUnknown* ShareB() const { return shareB_.Get(); }

  private:
    [[noreturn]] static void Die(const char* why) {
        std::fprintf(stderr, "pass bench: %s\n", why);
        std::exit(1);
    }

    void WriteTemplates() const {
        const std::string path = home_ + "/apps.ini";
        std::ofstream out(path);
        out << "*Other Apps=*Other Apps\n[*Other Apps]\n";
        for (int i = 0; i < kApplications; ++i) out << i << "=" << Application(i) << "\n";
        for (int i = 0; i < kApplications; ++i) {
            out << "[" << Application(i) << "]\nIDCtrl=1\nPassKeyCtrl=2\n";
        }
        out.close();
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tessarine\\Extensions\\AccessManager", 0,
                        nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegSetValueExA(key, "EntList", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>(path.size() + 1));
        RegCloseKey(key);
    }

    // The user's key item, as key publication writes it.
    void PublishKey(IManageStorage* store) {
        if (!keys_.Open() || !keys_.GenerateKeyPair() || !keys_.ExportPublicKey() ||
            !keys_.ExportPrivateKey()) {
            Die("no key pair");
        }
        CProvisionManager pass(store, view_);
        if (!pass.PublishKeyPair(keys_.PublicBlobLength(), keys_.PublicBlob(),
                                 keys_.PrivateBlobLength(), keys_.PrivateBlob())) {
            Die("key not published");
        }
    }

    // Credential n: ConfigKey App<n % 10>, user id user<n>, password pw<n>.
    void SeedCredentials(IManageStorage* store) const {
        store->SetProtection(shareA_.Get(), shareB_.Get());
        for (int n = 0; n < credentials_; ++n) {
            const std::string section = "CfgItem" + std::to_string(n);
            store->SelectSection(0, "AccessManager");
            Write(store, section, StoredTextBytes(section), 0);
            store->SelectSection(0, section.c_str());
            Write(store, "ConfigKey", StoredTextBytes(Application(n)), 0);
            Write(store, "ConfigName", StoredTextBytes(Application(n)), 0);
            Write(store, "IDName", "user" + std::to_string(n), 1);
            Write(store, "PassKey", "pw" + std::to_string(n), 1);
        }
        store->SelectSection(0, "AccessManager");
        Write(store, "Counter", StoredCounterBytes(static_cast<DWORD>(credentials_)), 0);
        if (FAILED(store->Save())) Die("seeding not saved");
        store->SetProtection(nullptr, nullptr);
    }

    // Instruction i, in queue order: every fifth a DELETE of an existing
    // credential, two of five a MODIFY of one, the rest ADDs of new ones;
    // the two ciphers alternate.
    void QueueInstructions(IManageStorage* store) {
        std::vector<BYTE> publicKey;
        if (!FindPublishedUserKey(store, &publicKey)) Die("no published key");
        for (int i = 0; i < instructions_; ++i) {
            InstructionFields fields;
            const int existing = ExistingCredential(i, credentials_);
            switch (i % 5) {
                case 0:
                    fields.instructionType = "DELETE";
                    fields.configKey = Application(existing);
                    fields.userId = MakeSecretBytes("user" + std::to_string(existing));
                    break;
                case 1:
                case 2:
                    fields.instructionType = "MODIFY";
                    fields.configKey = Application(existing);
                    fields.userId = MakeSecretBytes("user" + std::to_string(existing));
                    fields.password = MakeSecretBytes("new" + std::to_string(i));
                    break;
                default:
                    fields.instructionType = "ADD";
                    fields.configKey = Application(i);
                    fields.userId = MakeSecretBytes("added" + std::to_string(i));
                    fields.password = MakeSecretBytes("pw");
                    break;
            }
            fields.executionTime = SYSTEMTIME{2020,
                                              1,
                                              0,
                                              1,
                                              static_cast<WORD>(i / 3600),
                                              static_cast<WORD>(i / 60 % 60),
                                              static_cast<WORD>(i % 60),
                                              0};
            fields.creationTime = fields.executionTime;
            fields.cipher = i % 2 == 0 ? CALG_AES_256 : CALG_3DES;
            std::string section;
            if (FAILED(QueueInstruction(store, publicKey.data(),
                                        static_cast<DWORD>(publicKey.size()), fields, nullptr,
                                        &section))) {
                Die("instruction not queued");
            }
            // The encrypted instruction key, as the pass reads it.
            store->SelectSection(0, section.c_str());
            std::vector<BYTE> key;
            for (int chunk = 0;; ++chunk) {
                BYTE* data = nullptr;
                DWORD length = 0;
                const std::string name = "INSTRUCTIONKEY" + std::to_string(chunk);
                if (FAILED(store->ReadValue(name.c_str(), &data, &length)) || data == nullptr)
                    break;
                key.insert(key.end(), data, data + length);
            }
            instructionKeys_.push_back(std::move(key));
        }
    }

    int credentials_;
    int instructions_;
    std::string home_;
    CInProcessServer server_;
    std::array<BYTE, store::kProtectionKeySize> key_{};
    ComPtr<IUnknown> shareA_;
    ComPtr<IUnknown> shareB_;
    CJXShellView* view_ = nullptr;  // held by viewReference_
    ComPtr<IKAEShellView> viewReference_;
    CKeyContainer keys_;
    std::vector<std::vector<BYTE>> instructionKeys_;
};

}  // namespace bench

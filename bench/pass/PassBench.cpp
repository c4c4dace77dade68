// One whole pass (loading and processing) of 1,000 due instructions, 400
// ADDs of new credentials, 400 single-target MODIFYs and 200 DELETEs mixed in
// queue order, over a credential list of 10,000 (and, for the growth, 1,000)
// credentials, each pass on a fresh copy of the same store. Beside it, the
// floor the pass cannot go below, measured in the same run:
//
//   BM_FloorRsa/<n>: the RSA private operations of the pass (each
//     instruction key decrypted with the user's private key blob);
//   BM_FloorSaves/<n>: as many Saves as the pass makes (counted in a first
//     pass through a counting wrapper), each of one small write;
//   BM_FloorSearchReads/<n>: the store calls the linear searches must make,
//     one search per instruction over every credential number. A DELETE's
//     or MODIFY's search installs the protection context, then per number a
//     SelectSection and the ConfigKey read, and the (protected) user id
//     where the ConfigKey matches. An ADD's duplicate check makes the same
//     pass over the ConfigKeys without changing the context, then visits
//     each candidate again: SelectSection, SetProtection with the
//     authentication objects, the protected user id, SetProtection with
//     NULLs. The floor keeps 10,000 credentials throughout; the pass's own
//     ADDs make its later searches a little longer.
//
// The fixture of each size is built once per run. The summary at the end
// prints the pass, the floor, their ratio and the growth from 1,000 to
// 10,000 credentials.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
#include "tests/support/ForwardingStorage.h"

namespace {

namespace fs = std::filesystem;

constexpr int kInstructions = 1000;
constexpr int kApplications = 10;
constexpr char kPassphrase[] = "bench pass phrase";

std::string Application(int i) { return "App" + std::to_string(i % kApplications); }

void Write(IManageStorage* store, const std::string& name, const std::string& bytes, LONG protect) {
    (void)store->WriteValue(name.c_str(), reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size()), protect);
}

// The credential that DELETE or MODIFY instruction i names.
int ExistingCredential(int i, int credentials) { return (i * 7919) % credentials; }
// The application whose credentials instruction i's search reads the user id
// of: its own ConfigKey's.
int SearchApplication(int i, int credentials) {
    return (i % 5 < 3 ? ExistingCredential(i, credentials) : i) % kApplications;
}

// Counts the Saves that pass through it.
class CCountingStorage final : public CForwardingStorage {
  public:
    using CForwardingStorage::CForwardingStorage;
    HRESULT STDMETHODCALLTYPE Save() override {
        ++saves;
        return CForwardingStorage::Save();
    }
    int saves = 0;
};

// One home with its store for a list of `credentials` credentials and the
// queued instructions, kept as a copy of the database files that every pass
// starts from.
class CPassFixture {
  public:
    explicit CPassFixture(int credentials) : credentials_(credentials) {
        std::random_device random;
        home_ = (fs::temp_directory_path() / ("wendaro-pass-bench-" + std::to_string(random())))
                    .string();
        fs::create_directories(home_);
        setenv("WENDARO_HOME", home_.c_str(), 1);
        detail::ReloadRegistryForTesting();
        if (server_.Load(bench::kStoreServerFile) != ServerLoad::kLoaded) {
            Die("cannot load the store");
        }

        std::string message;
        const std::string database = home_ + "/store.db";
        if (store::CreatePassphraseVerifier(database, kPassphrase, sizeof(kPassphrase) - 1,
                                            &message) != store::PassphraseResult::kOk ||
            store::DeriveProtectionKey(database, kPassphrase, sizeof(kPassphrase) - 1, key_.data(),
                                       &message) != store::PassphraseResult::kOk) {
            Die(message.c_str());
        }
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

    // Puts the database back as it was before any pass and selects this
    // fixture's home.
    void Restore() const {
        setenv("WENDARO_HOME", home_.c_str(), 1);
        detail::ReloadRegistryForTesting();
        const std::string database = home_ + "/store.db";
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(database + suffix);
            const fs::path saved = home_ + "/start.db" + suffix;
            if (fs::exists(saved)) fs::copy_file(saved, database + suffix);
        }
    }

    ComPtr<IManageStorage> Create() const {
        ComPtr<IManageStorage> store = bench::CreateStore(server_);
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
        for (int i = 0; i < kInstructions; ++i) {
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

CPassFixture& Fixture(int credentials) {
    // Built once per run and size; never destroyed before exit's cleanup.
    static std::map<int, std::unique_ptr<CPassFixture>> fixtures;
    auto& fixture = fixtures[credentials];
    if (!fixture) fixture = std::make_unique<CPassFixture>(credentials);
    return *fixture;
}

// Seconds measured per benchmark and size, for the summary.
std::map<std::string, double> g_seconds;
std::map<int, int> g_saves;

template <typename Body>
void TimeOnce(benchmark::State& state, const std::string& key, Body body) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        g_seconds[key + "/" + std::to_string(state.range(0))] = seconds;
    }
}

void BM_Pass(benchmark::State& state) {
    CPassFixture& fixture = Fixture(static_cast<int>(state.range(0)));
    // A first pass through the counting wrapper gives the floor its Saves.
    if (g_saves.count(fixture.Credentials()) == 0) {
        fixture.Restore();
        ComPtr<IManageStorage> store = fixture.Create();
        CCountingStorage counting(store.Get());
        fixture.RunPass(&counting);
        g_saves[fixture.Credentials()] = counting.saves;
    }
    fixture.Restore();
    ComPtr<IManageStorage> store = fixture.Create();
    TimeOnce(state, "pass", [&] { fixture.RunPass(store.Get()); });
    state.counters["saves"] = g_saves[fixture.Credentials()];
}

void BM_FloorRsa(benchmark::State& state) {
    CPassFixture& fixture = Fixture(static_cast<int>(state.range(0)));
    std::vector<std::vector<BYTE>> keys = fixture.InstructionKeys();
    CKeyContainer& container = fixture.Keys();
    TimeOnce(state, "rsa", [&] {
        for (std::vector<BYTE>& key : keys) {
            DWORD length = static_cast<DWORD>(key.size());
            if (!container.DecryptWithKeyBlob(container.PrivateBlob(),
                                              container.PrivateBlobLength(), key.data(), &length)) {
                state.SkipWithError("an instruction key did not open");
            }
        }
    });
}

void BM_FloorSaves(benchmark::State& state) {
    CPassFixture& fixture = Fixture(static_cast<int>(state.range(0)));
    fixture.Restore();
    ComPtr<IManageStorage> store = fixture.Create();
    const int saves = g_saves[fixture.Credentials()];
    const std::string value(20, 'v');
    TimeOnce(state, "saves", [&] {
        for (int i = 0; i < saves; ++i) {
            store->SelectSection(0, "FloorSection");
            Write(store.Get(), "Value", value, 0);
            (void)store->Save();
        }
    });
}

void BM_FloorSearchReads(benchmark::State& state) {
    CPassFixture& fixture = Fixture(static_cast<int>(state.range(0)));
    fixture.Restore();
    ComPtr<IManageStorage> store = fixture.Create();
    const int credentials = fixture.Credentials();
    std::vector<std::string> sections;
    for (int n = 0; n < credentials; ++n) sections.push_back("CfgItem" + std::to_string(n));
    const auto read = [&](const char* name) {
        BYTE* data = nullptr;
        DWORD length = 0;
        (void)store->ReadValue(name, &data, &length);
        benchmark::DoNotOptimize(data);
    };
    // Every search matches by application and user id: the user id is read
    // wherever the application matches, one credential in kApplications.
    TimeOnce(state, "reads", [&] {
        for (int search = 0; search < kInstructions; ++search) {
            const int application = SearchApplication(search, credentials);
            const bool duplicateCheck = search % 5 >= 3;  // an ADD
            if (!duplicateCheck) store->SetProtection(fixture.ShareA(), fixture.ShareB());
            store->SelectSection(0, "AccessManager");
            read("Counter");
            for (int n = 0; n < credentials; ++n) {
                store->SelectSection(0, sections[n].c_str());
                read("ConfigKey");
                if (!duplicateCheck && n % kApplications == application) read("IDName");
            }
            if (!duplicateCheck) continue;
            for (int n = application; n < credentials; n += kApplications) {
                store->SelectSection(0, sections[n].c_str());
                store->SetProtection(fixture.ShareA(), fixture.ShareB());
                read("IDName");
                store->SetProtection(nullptr, nullptr);
            }
        }
    });
}

// Each once: a pass changes its store, and the figures are seconds.
BENCHMARK(BM_Pass)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FloorRsa)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FloorSaves)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FloorSearchReads)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto get = [](const char* key) {
        const auto found = g_seconds.find(key);
        return found == g_seconds.end() ? 0.0 : found->second;
    };
    const double pass = get("pass/10000");
    const double floor = get("rsa/10000") + get("saves/10000") + get("reads/10000");
    if (pass > 0 && floor > 0) {
        std::printf(
            "pass of %d instructions over 10,000 credentials: %.3f s; floor %.3f s "
            "(RSA %.3f, %d Saves %.3f, search reads %.3f); ratio %.2f\n",
            kInstructions, pass, floor, get("rsa/10000"), g_saves[10000], get("saves/10000"),
            get("reads/10000"), pass / floor);
    }
    if (get("pass/1000") > 0 && pass > 0) {
        std::printf("pass over 1,000 credentials: %.3f s; growth to 10,000: x%.2f\n",
                    get("pass/1000"), pass / get("pass/1000"));
    }
    return 0;
}

// Queueing 1,000 instructions as `wendaro queue import` queues them: one
// QueueInstructions call (admin/InstructionWriter.h) over the real store in a
// temporary home whose key a real first pass published (wendaro init and
// wendaro run, started beside this benchmark), beside the bare cost of what
// that call cannot avoid, measured in the same run:
//
//   BM_QueueImport1000: QueueInstructions of 1,000 ADDs (user id and
//     password, AES-256 values) into "ProvManager", one Save for all; items
//     per second are instructions per second.
//   BM_BareRsaEncrypt1000: the RSA public operations of those instructions:
//     CryptEncrypt of each header piece with the imported public key, 1,000
//     times the number of pieces one header takes (a 282-byte header in
//     pieces of modulus length - 11 bytes).
//   BM_StoreSave / BM_BareSqliteCommit: the Save it needs: the same number
//     of values of the same total size, written through the store with one
//     Save, and through one bare SQLite transaction on the same file.
//
// The value count and sizes are taken from one QueueInstructions call during
// the setup (rows and bytes added to the database), not assumed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "admin/InstructionWriter.h"
#include "bench/support/BenchStore.h"
#include "bench/support/RsaFloor.h"
#include "module/host/ManageStorage.h"
#include "platform/ComPtr.h"
#include "platform/Crypt.h"
#include "platform/Loader.h"
#include "platform/UniqueHandle.h"

extern char** environ;

namespace {

constexpr size_t kInstructions = 1000;

std::string BesideBenchmark(const char* name) {
    char path[4096];
    const std::string executable(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
    return executable.substr(0, executable.rfind('/') + 1) + name;
}

// The benchmark's home, removed when the setup stops as well.
std::string gHome;

[[noreturn]] void Stop(const std::string& why) {
    std::fprintf(stderr, "queue bench: %s\n", why.c_str());
    std::error_code error;
    if (!gHome.empty()) std::filesystem::remove_all(gHome, error);
    std::exit(1);
}

constexpr int kExitBusy = 7;

// Runs wendaro with `arguments`, its output discarded; returns its exit code.
int RunWendaro(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), BesideBenchmark("wendaro"));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        Stop("cannot run wendaro " + arguments[3]);
    }
    return WEXITSTATUS(status);
}

std::vector<InstructionFields> Instructions(size_t count) {
    std::vector<InstructionFields> instructions(count);
    SYSTEMTIME now{};
    GetSystemTime(&now);
    for (size_t i = 0; i < count; ++i) {
        InstructionFields& fields = instructions[i];
        fields.uid = "bench" + std::to_string(i);
        fields.instructionType = "ADD";
        fields.configKey = "Ledger";
        fields.configName = "Ledger";
        fields.description = "queue benchmark";
        fields.provisioningAgent = "queue bench";
        fields.ssoUserId = "bench";
        fields.userId = MakeSecretBytes("user" + std::to_string(i));
        fields.password = MakeSecretBytes("password of user " + std::to_string(i));
        fields.creationTime = now;
        fields.executionTime = now;
        fields.cipher = CALG_AES_256;
    }
    return instructions;
}

// What one queueing of kInstructions adds to the database.
struct SaveShape {
    int64_t rows = 0;
    int64_t bytes = 0;
};

class CQueueBench {
  public:
    CQueueBench() {
        std::random_device random;
        home_ = (std::filesystem::temp_directory_path() /
                 ("wendaro-queue-bench-" + std::to_string(random())))
                    .string();
        std::filesystem::create_directories(home_);
        gHome = home_;
        const std::string passphrase = home_ + "/passphrase";
        {
            const int fd = ::open(passphrase.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || ::write(fd, "queue bench\n", 12) != 12 || ::close(fd) != 0) {
                Stop("cannot write " + passphrase);
            }
        }
        if (RunWendaro({"--home", home_, "init", "--passphrase-file", passphrase}) != 0) {
            Stop("wendaro init failed");
        }
        // The pass mutex is the user's: another program's pass may hold it
        // for a moment.
        for (int tries = 0;; ++tries) {
            const int code = RunWendaro({"--home", home_, "run", "--passphrase-file", passphrase});
            if (code == 0) break;
            if (code != kExitBusy || tries == 100) Stop("the first pass failed");
            ::usleep(100 * 1000);
        }
        setenv("WENDARO_HOME", home_.c_str(), 1);

        if (server_.Load(bench::kStoreServerFile) != ServerLoad::kLoaded) {
            Stop("cannot load the store: " + detail::LastLoadError());
        }
        store_ = bench::CreateStore(server_);
        if (!store_) Stop("cannot create the store");
        if (!FindPublishedUserKey(store_.Get(), &publicKey_)) Stop("no published key");

        // One queueing, to learn what a Save of 1,000 instructions writes.
        const SaveShape before = Shape();
        if (FAILED(Queue())) Stop("QueueInstructions failed");
        const SaveShape after = Shape();
        shape_ = {after.rows - before.rows, after.bytes - before.bytes};
    }
    ~CQueueBench() {
        store_.Reset();
        server_.Unload();
        std::error_code error;
        std::filesystem::remove_all(home_, error);
    }

    HRESULT Queue() {
        const std::vector<InstructionFields> instructions = Instructions(kInstructions);
        return QueueInstructions(store_.Get(), publicKey_.data(),
                                 static_cast<DWORD>(publicKey_.size()), instructions, nullptr);
    }

    IManageStorage* Store() const { return store_.Get(); }
    const std::vector<BYTE>& PublicKey() const { return publicKey_; }
    std::string DatabasePath() const { return home_ + "/store.db"; }
    const SaveShape& Shape1000() const { return shape_; }

  private:
    SaveShape Shape() const {
        sqlite3* db = nullptr;
        sqlite3_stmt* count = nullptr;
        SaveShape shape;
        if (sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(*), total(length(data)) FROM store_value", -1,
                               &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW) {
            shape = {sqlite3_column_int64(count, 0),
                     static_cast<int64_t>(sqlite3_column_double(count, 1))};
        }
        sqlite3_finalize(count);
        sqlite3_close(db);
        return shape;
    }

    std::string home_;
    CInProcessServer server_;
    ComPtr<IManageStorage> store_;
    std::vector<BYTE> publicKey_;
    SaveShape shape_;
};

CQueueBench& Bench() {
    static CQueueBench bench;
    return bench;
}

void BM_QueueImport1000(benchmark::State& state) {
    CQueueBench& bench = Bench();
    for (auto _ : state) {
        if (FAILED(bench.Queue())) {
            state.SkipWithError("QueueInstructions failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInstructions));
}
BENCHMARK(BM_QueueImport1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareRsaEncrypt1000(benchmark::State& state) {
    bench::CRsaFloor floor;
    if (!floor.Import(Bench().PublicKey())) {
        state.SkipWithError("cannot import the public key");
        return;
    }
    for (auto _ : state) {
        if (!floor.Encrypt(kInstructions)) {
            state.SkipWithError("CryptEncrypt failed");
            return;
        }
        benchmark::DoNotOptimize(floor.Block());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInstructions));
    state.counters["blocks_per_instruction"] = floor.PiecesPerInstruction();
}
BENCHMARK(BM_BareRsaEncrypt1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The values of one queueing, spread evenly: rows of the average size, 16 to
// a section as an instruction section holds about that many.
struct ValueLayout {
    int64_t rows;
    std::string value;
    static ValueLayout Of(const SaveShape& shape) {
        const int64_t rows = shape.rows > 0 ? shape.rows : 1;
        return {rows, std::string(static_cast<size_t>(shape.bytes / rows), 'v')};
    }
};

void BM_StoreSave(benchmark::State& state) {
    IManageStorage* store = Bench().Store();
    const ValueLayout layout = ValueLayout::Of(Bench().Shape1000());
    int round = 0;
    for (auto _ : state) {
        for (int64_t row = 0; row < layout.rows; ++row) {
            if (row % 16 == 0) {
                store->SelectSection(0, ("SaveBench" + std::to_string(row / 16)).c_str());
            }
            std::string value = layout.value;
            value.back() = static_cast<char>('a' + round % 26);
            store->WriteValue(("Value" + std::to_string(row % 16)).c_str(),
                              reinterpret_cast<const BYTE*>(value.data()),
                              static_cast<DWORD>(value.size()), 0);
        }
        if (FAILED(store->Save())) {
            state.SkipWithError("save failed");
            break;
        }
        ++round;
    }
    state.counters["values"] = static_cast<double>(layout.rows);
    state.counters["value_bytes"] = static_cast<double>(layout.value.size());
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSqliteCommit(benchmark::State& state) {
    const ValueLayout layout = ValueLayout::Of(Bench().Shape1000());
    sqlite3* db = bench::OpenBareDatabase(Bench().DatabasePath());
    if (db == nullptr) {
        state.SkipWithError("cannot open the database");
        return;
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO store_value(section, name, protected, data)"
                       " VALUES (?1, ?2, 0, ?3)",
                       -1, &insert, nullptr);
    int round = 0;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int64_t row = 0; row < layout.rows; ++row) {
            const std::string section = "BareBench" + std::to_string(row / 16);
            const std::string name = "Value" + std::to_string(row % 16);
            std::string value = layout.value;
            value.back() = static_cast<char>('a' + round % 26);
            sqlite3_bind_text(insert, 1, section.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 3, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError("commit failed");
            break;
        }
        ++round;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.counters["values"] = static_cast<double>(layout.rows);
}
BENCHMARK(BM_BareSqliteCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Benchmarks of the credential store, loaded through its server file as the
// module loads it.
//
//   BM_SelectAndRead: SelectSection + ReadValue of an existing 20-byte value
//     in a store of 100,000 values (1,000 sections of 100), spread over the
//     whole store; the time is per pair.
//   BM_BareSqliteRead: the same reads through a bare prepared statement,
//     each its own read transaction.
//   BM_BareSqliteReadInTransaction: the same reads inside one read
//     transaction, as the store serves them while nothing has been committed
//     since its snapshot began (StoreDatabase.h): the floor under
//     BM_SelectAndRead.
// The bare reads take what the store must take from each row: the protected
// flag, the value's length, and its bytes copied out, since a caller keeps
// them past the statement's reset (the store until its next call). They do
// not look for commits by others: the store's check of the WAL-index header
// before each read, and its renewal of the snapshot every 100 reads, are
// what BM_SelectAndRead costs above the floor besides its own calls.
//   BM_SaveFiveValues / BM_BareSqliteCommit: five 20-byte writes and a Save,
//     against BEGIN IMMEDIATE, the same five rows through a prepared
//     statement and COMMIT on the same file with the same pragmas (WAL,
//     synchronous=FULL).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/BenchStore.h"
#include "module/host/ManageStorage.h"
#include "platform/ComPtr.h"
#include "platform/Loader.h"

namespace {

constexpr int kSections = 1000;
constexpr int kValuesPerSection = 100;
const std::string kValue(20, 'v');

std::string SectionName(int i) { return "CfgItem" + std::to_string(i); }
std::string ValueName(int i) { return "Value" + std::to_string(i); }

// One home folder with one store for the whole run.
class CBenchStore {
  public:
    CBenchStore() {
        std::random_device random;
        home_ = (std::filesystem::temp_directory_path() /
                 ("wendaro-store-bench-" + std::to_string(random())))
                    .string();
        std::filesystem::create_directories(home_);
        setenv("WENDARO_HOME", home_.c_str(), 1);
        if (server_.Load(bench::kStoreServerFile) != ServerLoad::kLoaded) {
            std::fprintf(stderr, "cannot load the store: %s\n", detail::LastLoadError().c_str());
            std::exit(1);
        }
        store_ = Create();
        for (int s = 0; s < kSections; ++s) {
            store_->SelectSection(0, SectionName(s).c_str());
            for (int v = 0; v < kValuesPerSection; ++v) {
                store_->WriteValue(ValueName(v).c_str(),
                                   reinterpret_cast<const BYTE*>(kValue.data()),
                                   static_cast<DWORD>(kValue.size()), 0);
            }
        }
        if (FAILED(store_->Save())) std::exit(1);
    }
    ~CBenchStore() {
        store_.Reset();
        server_.Unload();
        std::error_code error;
        std::filesystem::remove_all(home_, error);
    }

    ComPtr<IManageStorage> Create() const {
        ComPtr<IManageStorage> store = bench::CreateStore(server_);
        if (!store) {
            std::fprintf(stderr, "cannot create the store\n");
            std::exit(1);
        }
        return store;
    }

    IManageStorage* Store() const { return store_.Get(); }
    std::string DatabasePath() const { return home_ + "/store.db"; }

  private:
    std::string home_;
    CInProcessServer server_;
    ComPtr<IManageStorage> store_;
};

// 4096 (section, name) pairs spread over the whole store, in an order that
// no cache can guess.
std::vector<std::pair<std::string, std::string>> RandomPairs() {
    std::mt19937 random(42);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 4096; ++i) {
        pairs.emplace_back(SectionName(static_cast<int>(random() % kSections)),
                           ValueName(static_cast<int>(random() % kValuesPerSection)));
    }
    return pairs;
}

CBenchStore& Bench() {
    static CBenchStore bench;
    return bench;
}

void BM_SelectAndRead(benchmark::State& state) {
    IManageStorage* store = Bench().Store();
    const auto pairs = RandomPairs();
    size_t next = 0;
    for (auto _ : state) {
        const auto& [section, name] = pairs[next++ & 4095];
        store->SelectSection(0, section.c_str());
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(store->ReadValue(name.c_str(), &data, &length)) || length != kValue.size()) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
    // Ends the store's read snapshot: the locks it holds would otherwise
    // spare the bare reads below the lock calls that they measure.
    store->Save();
}
BENCHMARK(BM_SelectAndRead);

// The same point reads through one bare prepared statement on the same
// file, after `setup` (pragmas, and BEGIN for one read transaction).
void RunBareReads(benchmark::State& state, const char* setup) {
    sqlite3* db = nullptr;
    sqlite3_stmt* read = nullptr;
    if (sqlite3_open(Bench().DatabasePath().c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT protected, data FROM store_value"
                           " WHERE section = ?1 AND name = ?2",
                           -1, &read, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        sqlite3_close(db);
        return;
    }
    const auto pairs = RandomPairs();
    std::vector<unsigned char> value(kValue.size());
    size_t next = 0;
    for (auto _ : state) {
        const auto& [section, name] = pairs[next++ & 4095];
        sqlite3_bind_text(read, 1, section.data(), static_cast<int>(section.size()), SQLITE_STATIC);
        sqlite3_bind_text(read, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (sqlite3_step(read) != SQLITE_ROW) {
            state.SkipWithError("read failed");
            break;
        }
        const bool isProtected = sqlite3_column_int64(read, 0) != 0;
        const void* bytes = sqlite3_column_blob(read, 1);
        const size_t length = static_cast<size_t>(sqlite3_column_bytes(read, 1));
        if (isProtected || length != value.size()) {
            state.SkipWithError("unexpected value");
            break;
        }
        std::memcpy(value.data(), bytes, length);
        benchmark::DoNotOptimize(value.data());
        sqlite3_reset(read);
    }
    sqlite3_finalize(read);
    // Closing ends the read transaction, if one is open.
    sqlite3_close(db);
}

// Each read its own read transaction, taking and releasing the WAL read
// locks, as the store's reads would without their snapshot.
void BM_BareSqliteRead(benchmark::State& state) {
    RunBareReads(state, "PRAGMA cache_size = -16384");
}
BENCHMARK(BM_BareSqliteRead);

void BM_BareSqliteReadInTransaction(benchmark::State& state) {
    RunBareReads(state, "PRAGMA cache_size = -16384; BEGIN");
}
BENCHMARK(BM_BareSqliteReadInTransaction);

void BM_SaveFiveValues(benchmark::State& state) {
    IManageStorage* store = Bench().Store();
    store->SelectSection(0, "SaveBench");
    int round = 0;
    for (auto _ : state) {
        for (int v = 0; v < 5; ++v) {
            const std::string value = kValue.substr(0, 16) + std::to_string(1000 + round % 1000);
            store->WriteValue(ValueName(v).c_str(), reinterpret_cast<const BYTE*>(value.data()),
                              static_cast<DWORD>(value.size()), 0);
        }
        if (FAILED(store->Save())) {
            state.SkipWithError("save failed");
            break;
        }
        ++round;
    }
}
BENCHMARK(BM_SaveFiveValues)->UseRealTime();

void BM_BareSqliteCommit(benchmark::State& state) {
    // The store's own file, schema and pragmas, without the store.
    sqlite3* db = bench::OpenBareDatabase(Bench().DatabasePath());
    if (db == nullptr) {
        state.SkipWithError("cannot open the database");
        return;
    }
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO store_value(section, name, protected, data)"
                       " VALUES (?1, ?2, 0, ?3)",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    int round = 0;
    for (auto _ : state) {
        sqlite3_step(begin);
        sqlite3_reset(begin);
        for (int v = 0; v < 5; ++v) {
            const std::string name = ValueName(v);
            const std::string value = kValue.substr(0, 16) + std::to_string(1000 + round % 1000);
            sqlite3_bind_text(insert, 1, "BareBench", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 3, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        if (sqlite3_step(commit) != SQLITE_DONE) {
            state.SkipWithError("commit failed");
            break;
        }
        sqlite3_reset(commit);
        ++round;
    }
    sqlite3_finalize(begin);
    sqlite3_finalize(insert);
    sqlite3_finalize(commit);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteCommit)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

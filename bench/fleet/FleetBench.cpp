// The server store's two figures, each beside what it is measured against in
// the same run, on a private cluster that the benchmark starts (a Unix
// socket in a folder of /tmp, as the tests' cluster; fsync off there, so the
// figures are the store's work, not the disk's):
//
//   BM_PassOnFile / BM_PassOnServer: one whole pass of 100 due instructions
//     (40 ADDs, 40 single-target MODIFYs, 20 DELETEs) over 1,000
//     credentials: the store object made (on the server: connecting, the
//     owner's lock, reading the owner's rows), the instructions loaded and
//     processed. Each on a fixture of its own (bench/support/PassFixture.h),
//     once. Goal: the server within 1.5 times the file.
//   BM_QueueImport10000: `wendaro queue import --store` of one ADD for each
//     of 10,000 users whose keys are published, as a process, as an
//     administrator runs it; items per second are instructions per second,
//     command_cpu_s the command's own processor time. Each run starts from
//     the same rows (CFleet::Reset).
//   BM_FloorRsa10000 + BM_FloorInsert10000: its floor: the RSA public
//     operations of the 10,000 instruction keys, and one batched INSERT of
//     the rows the import added (the same rows, the same bytes) into a table
//     like the store's. Goal: the import within 1.3 times the floor.
//   BM_CheckedInsert10000: beside the floor, the same insert with what the
//     store's table checks of an administrator's rows (its insert policy:
//     the queue's sections of registered owners): the part of the gap that
//     is the server's checking of the rights.
//
// The import and its floor run five times each; the summary printed at the
// end compares their medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/PassFixture.h"
#include "bench/support/RsaFloor.h"
#include "components/pgstore/ServerConnection.h"
#include "components/pgstore/ServerSetup.h"
#include "components/store/StoreSettings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPassInstructions = 100;
constexpr int kPassCredentials = 1000;
constexpr int kUsers = 10000;
constexpr char kDatabase[] = "fleet";
constexpr char kOwnerRole[] = "store_alice";
constexpr char kAdminRole[] = "store_admin";

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "fleet bench: %s\n", why.c_str());
    std::exit(1);
}

std::string BesideBenchmark(const char* name) {
    char path[4096];
    const std::string executable(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
    return executable.substr(0, executable.rfind('/') + 1) + name;
}

// The processor time (user and system) of the last process Spawn ran.
double g_childSeconds = 0;

// Runs `arguments` with its output discarded; its exit code.
int Spawn(std::vector<std::string> arguments) {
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
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    g_childSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WEXITSTATUS(status);
}

// The private cluster, with the database set up for the store: owner
// "alice" (store_alice) and the administrator store_admin.
class CCluster {
  public:
    CCluster() {
        dir_ = "/tmp/wendaro-pg-bench-" + std::to_string(::getpid());
        if (Spawn({WENDARO_TEST_PG_SCRIPT, "start", dir_}) != 0) Die("cannot start a cluster");
        std::string message;
        Superuser("postgres", "CREATE DATABASE " + std::string(kDatabase));
        if (!pgstore::SetUpServerStore(Connection("postgres"), &message) ||
            !pgstore::RegisterServerOwner(Connection("postgres"), "alice", kOwnerRole, &message) ||
            !pgstore::RegisterServerAdministrator(Connection("postgres"), kAdminRole, &message)) {
            Die(message);
        }
    }
    ~CCluster() { (void)Spawn({WENDARO_TEST_PG_SCRIPT, "stop", dir_}); }
    CCluster(const CCluster&) = delete;
    CCluster& operator=(const CCluster&) = delete;

    std::string Connection(const std::string& role, const char* database = kDatabase) const {
        return "host=" + dir_ + " dbname=" + database + " user=" + role;
    }

    // Runs `sql` as the superuser; dies when it fails.
    pgstore::CResult Superuser(const char* database, const std::string& sql,
                               const pgstore::CParameters& parameters = pgstore::CParameters()) {
        std::string message;
        pgstore::CConnection& session = sessions_[database];
        if (!session && !pgstore::Connect(Connection("postgres", database), &session, &message)) {
            Die(message);
        }
        pgstore::CResult result = pgstore::Execute(session.Get(), sql.c_str(), parameters, true);
        if (!pgstore::Succeeded(result))
            Die(sql + ": " + pgstore::ErrorText(session.Get(), result));
        return result;
    }
    pgstore::CResult Superuser(const std::string& sql,
                               const pgstore::CParameters& parameters = pgstore::CParameters()) {
        return Superuser(kDatabase, sql, parameters);
    }

  private:
    std::string dir_;
    std::map<std::string, pgstore::CConnection> sessions_;
};

CCluster& Cluster() {
    static CCluster cluster;
    return cluster;
}

// Alice's home on the server store.
bench::PassBackend ServerBackend() {
    bench::PassBackend backend;
    backend.serverFile = "wendaro_pgstore.dll";
    backend.prepare = [](const std::string&, BYTE* key, std::string* message) {
        store::ServerStoreSettings settings;
        settings.connection = Cluster().Connection(kOwnerRole);
        settings.owner = "alice";
        HKEY hive = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, store::kStoreSettingsKey, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hive, nullptr);
        for (const auto& [name, text] :
             {std::pair{store::kConnectionValueName, settings.connection},
              std::pair{store::kOwnerValueName, settings.owner}}) {
            RegSetValueExA(hive, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1));
        }
        RegCloseKey(hive);
        // A second fixture of alice's finds her verifier there.
        const store::PassphraseResult made = pgstore::CreateServerPassphraseVerifier(
            settings, bench::kPassphrase, sizeof(bench::kPassphrase) - 1, message);
        return (made == store::PassphraseResult::kOk ||
                made == store::PassphraseResult::kVerifierExists) &&
               pgstore::DeriveServerProtectionKey(settings, bench::kPassphrase,
                                                  sizeof(bench::kPassphrase) - 1, key,
                                                  message) == store::PassphraseResult::kOk;
    };
    return backend;
}

// Each figure's runs; the summary takes their median.
std::map<std::string, std::vector<double>> g_seconds;

template <typename Body>
void TimeOnce(benchmark::State& state, const std::string& key, Body body) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        g_seconds[key].push_back(seconds);
    }
}

void RunPassOn(benchmark::State& state, const std::string& key, const bench::PassBackend& backend) {
    bench::CPassFixture fixture(kPassCredentials, kPassInstructions, backend);
    fixture.Select();
    TimeOnce(state, key, [&] {
        ComPtr<IManageStorage> store = fixture.Create();
        fixture.RunPass(store.Get());
    });
    state.SetItemsProcessed(kPassInstructions);
}

void BM_PassOnFile(benchmark::State& state) {
    (void)Cluster();
    RunPassOn(state, "file", bench::FileBackend());
}

void BM_PassOnServer(benchmark::State& state) { RunPassOn(state, "server", ServerBackend()); }

// 10,000 users with alice's published key, and the import file that
// queues one ADD for each.
class CFleet {
  public:
    CFleet() {
        CCluster& cluster = Cluster();
        // Alice publishes a key by a pass of her own home.
        fixture_ = std::make_unique<bench::CPassFixture>(1, 1, ServerBackend());
        pgstore::CParameters owner;
        owner.AddText("alice");
        const pgstore::CResult item = cluster.Superuser(
            "SELECT data FROM wendaro.store_value WHERE owner = $1 AND section = "
            "'ProvManager'::bytea AND name = 'ProvItem0'::bytea",
            owner);
        if (PQntuples(item.Get()) != 1) Die("alice has no key item");
        const std::string_view itemValue = pgstore::BytesAt(item.Get(), 0, 0);
        keySection_ = std::string(itemValue.substr(0, itemValue.find('\0')));
        cluster.Superuser(
            "INSERT INTO wendaro.store_owner(owner, role) SELECT 'user' || lpad(i::text, 5, '0'),"
            " 'fleet_role_' || i FROM generate_series(1, " +
            std::to_string(kUsers) + ") i");
        pgstore::CParameters key;
        key.AddText("alice");
        key.AddBytes(keySection_);
        cluster.Superuser(
            "INSERT INTO wendaro.store_value SELECT o.owner, v.section, v.name, v.protected,"
            " v.data FROM wendaro.store_value v, wendaro.store_owner o WHERE v.owner = $1"
            " AND o.owner LIKE 'user%' AND (v.section = $2 OR (v.section = 'ProvManager'::bytea"
            " AND v.name = 'ProvItem0'::bytea))",
            key);
        cluster.Superuser(
            "INSERT INTO wendaro.store_value SELECT owner, 'ProvManager'::bytea,"
            " 'Counter'::bytea, false, '\\x01000000'::bytea FROM wendaro.store_owner"
            " WHERE owner LIKE 'user%'");
        const pgstore::CResult blob = cluster.Superuser(
            "SELECT data FROM wendaro.store_value WHERE owner = $1 AND section = $2 AND name = "
            "'PublicKey0'::bytea",
            key);
        if (PQntuples(blob.Get()) != 1) Die("alice has no public key");
        const std::string_view publicKey = pgstore::BytesAt(blob.Get(), 0, 0);
        publicKey_.assign(publicKey.begin(), publicKey.end());

        home_ = fs::temp_directory_path() / ("wendaro-fleet-bench-" + std::to_string(::getpid()));
        fs::create_directories(home_);
        fs::permissions(home_, fs::perms::owner_all);
        templates_ = (home_ / "apps.ini").string();
        {
            std::ofstream out(templates_);
            for (int i = 0; i < bench::kApplications; ++i) {
                out << "[" << bench::Application(i) << "]\nIDCtrl=1\nPassKeyCtrl=2\n";
            }
        }
        importFile_ = (home_ / "import.json").string();
        {
            std::ofstream out(importFile_);
            out << "[";
            for (int i = 1; i <= kUsers; ++i) {
                char user[16];
                std::snprintf(user, sizeof user, "user%05d", i);
                out << (i == 1 ? "" : ",\n") << R"({"user": ")" << user
                    << R"(", "operation": "add", "configKey": "App0", "userId": "u)" << i
                    << R"(", "password": "password of user )" << i << R"("})";
            }
            out << "]\n";
        }
        fs::permissions(importFile_, fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(templates_, fs::perms::owner_read | fs::perms::owner_write);
    }
    ~CFleet() {
        fixture_.reset();
        std::error_code error;
        fs::remove_all(home_, error);
    }

    int Import() const {
        return Spawn({BesideBenchmark("wendaro"), "--home", (home_ / "home").string(), "queue",
                      "import", importFile_, "--store", Cluster().Connection(kAdminRole),
                      "--templates", templates_});
    }

    // The users as before the first import: their key items and a Counter
    // of 1, so that each run of the import does the same work.
    void Reset() const {
        pgstore::CParameters section;
        section.AddBytes(keySection_);
        Cluster().Superuser("DELETE FROM wendaro.store_value WHERE " + NotKeyRows() +
                                " AND NOT (section = 'ProvManager'::bytea AND name = "
                                "'Counter'::bytea)",
                            section);
        Cluster().Superuser(
            "UPDATE wendaro.store_value SET data = '\\x01000000'::bytea WHERE owner LIKE 'user%'"
            " AND section = 'ProvManager'::bytea AND name = 'Counter'::bytea");
    }

    // The users' rows beyond their key items: what the import added.
    std::string NotKeyRows() const {
        return "owner LIKE 'user%' AND section <> $1 AND NOT (section = 'ProvManager'::bytea AND "
               "name = 'ProvItem0'::bytea)";
    }
    const std::string& KeySection() const { return keySection_; }
    const std::vector<BYTE>& PublicKey() const { return publicKey_; }

  private:
    std::unique_ptr<bench::CPassFixture> fixture_;
    std::string keySection_;
    std::vector<BYTE> publicKey_;
    fs::path home_;
    std::string templates_;
    std::string importFile_;
};

CFleet& Fleet() {
    static CFleet fleet;
    return fleet;
}

int64_t g_rows = 0;
int64_t g_bytes = 0;

void BM_QueueImport10000(benchmark::State& state) {
    CFleet& fleet = Fleet();
    fleet.Reset();
    int code = 0;
    TimeOnce(state, "import", [&] { code = fleet.Import(); });
    // The command's own work, beside the server's.
    state.counters["command_cpu_s"] = g_childSeconds;
    if (code != 0)
        state.SkipWithError(("wendaro queue import exited " + std::to_string(code)).c_str());
    pgstore::CParameters section;
    section.AddBytes(fleet.KeySection());
    const pgstore::CResult shape = Cluster().Superuser(
        "SELECT count(*)::integer, sum(length(data))::integer FROM wendaro.store_value WHERE " +
            fleet.NotKeyRows(),
        section);
    g_rows = pgstore::IntegerAt(shape.Get(), 0, 0);
    g_bytes = pgstore::IntegerAt(shape.Get(), 0, 1);
    state.SetItemsProcessed(kUsers);
    state.counters["rows"] = static_cast<double>(g_rows);
    state.counters["bytes"] = static_cast<double>(g_bytes);
}

void BM_FloorRsa10000(benchmark::State& state) {
    bench::CRsaFloor floor;
    if (!floor.Import(Fleet().PublicKey())) {
        state.SkipWithError("cannot import the public key");
        return;
    }
    TimeOnce(state, "rsa", [&] {
        if (!floor.Encrypt(kUsers)) state.SkipWithError("CryptEncrypt failed");
        benchmark::DoNotOptimize(floor.Block());
    });
    state.SetItemsProcessed(kUsers);
}

// The rows the import added, as one batch of parameters.
class CAddedRows {
  public:
    CAddedRows() {
        pgstore::CParameters section;
        section.AddBytes(Fleet().KeySection());
        rows_ = Cluster().Superuser(
            "SELECT owner, section, name, protected, data FROM wendaro.store_value WHERE " +
                Fleet().NotKeyRows(),
            section);
        std::vector<std::string_view> owners, sections, names, data;
        std::vector<bool> protectedFlags;
        for (int row = 0; row < PQntuples(rows_.Get()); ++row) {
            owners.push_back(pgstore::BytesAt(rows_.Get(), row, 0));
            sections.push_back(pgstore::BytesAt(rows_.Get(), row, 1));
            names.push_back(pgstore::BytesAt(rows_.Get(), row, 2));
            protectedFlags.push_back(pgstore::BooleanAt(rows_.Get(), row, 3));
            data.push_back(pgstore::BytesAt(rows_.Get(), row, 4));
        }
        count_ = owners.size();
        batch_.AddTextArray(owners);
        batch_.AddBytesArray(sections);
        batch_.AddBytesArray(names);
        batch_.AddBooleanArray(protectedFlags);
        batch_.AddBytesArray(data);
    }
    const pgstore::CParameters& Batch() const { return batch_; }
    size_t Count() const { return count_; }

  private:
    pgstore::CResult rows_;
    pgstore::CParameters batch_;
    size_t count_ = 0;
};

constexpr char kInsertRowsSql[] =
    " SELECT * FROM unnest($1::text[], $2::bytea[], $3::bytea[], $4::boolean[], $5::bytea[])";

void BM_FloorInsert10000(benchmark::State& state) {
    CCluster& cluster = Cluster();
    cluster.Superuser(
        "CREATE TABLE IF NOT EXISTS floor_value (LIKE wendaro.store_value INCLUDING ALL)");
    cluster.Superuser("TRUNCATE floor_value");
    const CAddedRows rows;
    TimeOnce(state, "insert", [&] {
        cluster.Superuser(std::string("INSERT INTO floor_value") + kInsertRowsSql, rows.Batch());
    });
    state.counters["rows"] = static_cast<double>(rows.Count());
}

// Not part of the floor: the same insert, as the administrator's role, into
// a table that checks what the store's table checks of its rows (the
// store's insert policy: unprotected values of the queue's sections, of
// registered owners): what the server spends on the rights beyond the bare
// insert.
void BM_CheckedInsert10000(benchmark::State& state) {
    CCluster& cluster = Cluster();
    cluster.Superuser(
        "CREATE TABLE IF NOT EXISTS checked_value (LIKE wendaro.store_value"
        " INCLUDING ALL)");
    cluster.Superuser("TRUNCATE checked_value");
    cluster.Superuser("ALTER TABLE checked_value ENABLE ROW LEVEL SECURITY");
    cluster.Superuser("DROP POLICY IF EXISTS queue_insert ON checked_value");
    cluster.Superuser(
        "CREATE POLICY queue_insert ON checked_value FOR INSERT TO wendaro_admin"
        " WITH CHECK (NOT protected AND wendaro.is_queue_section(section)"
        " AND owner IN (SELECT o.owner FROM wendaro.store_owner AS o))");
    cluster.Superuser("GRANT INSERT ON checked_value TO wendaro_admin");
    const CAddedRows rows;
    pgstore::CConnection admin;
    std::string message;
    if (!pgstore::Connect(cluster.Connection(kAdminRole), &admin, &message)) Die(message);
    TimeOnce(state, "checked", [&] {
        const pgstore::CResult result = pgstore::Execute(
            admin.Get(), (std::string("INSERT INTO public.checked_value") + kInsertRowsSql).c_str(),
            rows.Batch(), true);
        if (!pgstore::Succeeded(result)) Die(pgstore::ErrorText(admin.Get(), result));
    });
    state.counters["rows"] = static_cast<double>(rows.Count());
}

BENCHMARK(BM_PassOnFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOnServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The import and its floor, kRuns times each (the summary takes the medians).
constexpr int kRuns = 5;
BENCHMARK(BM_QueueImport10000)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorRsa10000)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorInsert10000)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckedInsert10000)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto get = [](const char* key) {
        const auto found = g_seconds.find(key);
        if (found == g_seconds.end() || found->second.empty()) return 0.0;
        std::vector<double> runs = found->second;
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    };
    std::printf("medians of %d runs of the import and its floor\n", kRuns);
    if (get("file") > 0 && get("server") > 0) {
        std::printf(
            "pass of %d instructions over %d credentials: file %.3f s, server %.3f s; "
            "ratio %.2f (goal 1.5)\n",
            kPassInstructions, kPassCredentials, get("file"), get("server"),
            get("server") / get("file"));
    }
    const double floor = get("rsa") + get("insert");
    if (get("import") > 0 && floor > 0) {
        std::printf(
            "queue import for %d users: %.3f s (%.0f instructions/s); floor %.3f s "
            "(RSA %.3f, insert of %lld rows %.3f); ratio %.2f (goal 1.3)\n",
            kUsers, get("import"), kUsers / get("import"), floor, get("rsa"),
            static_cast<long long>(g_rows), get("insert"), get("import") / floor);
    }
    if (get("checked") > 0 && get("insert") > 0) {
        std::printf(
            "the same insert with the administrator's insert policy checked: %.3f s (x%.2f the "
            "bare insert); the import against RSA plus "
            "that: ratio %.2f\n",
            get("checked"), get("checked") / get("insert"),
            get("import") / (get("rsa") + get("checked")));
    }
    return 0;
}

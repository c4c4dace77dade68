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

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/PassFixture.h"
#include "tests/support/ForwardingStorage.h"

namespace {

using bench::CPassFixture;
using bench::kApplications;
using bench::SearchApplication;
using bench::Write;

constexpr int kInstructions = 1000;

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

CPassFixture& Fixture(int credentials) {
    // Built once per run and size; never destroyed before exit's cleanup.
    static std::map<int, std::unique_ptr<CPassFixture>> fixtures;
    auto& fixture = fixtures[credentials];
    if (!fixture) fixture = std::make_unique<CPassFixture>(credentials, kInstructions);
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

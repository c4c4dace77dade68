// Benchmarks of the two text parsers as files grow.
//
//   BM_LoadIniSections/N: CMemParser::LoadFile of a template file of N
//     sections ("[Application N]" with two entries each), through the
//     support library as the module reaches it; the time is per load.
//   BM_ParseHiveValues/N: ParseRegistryFile of a version-5 hive whose one
//     key holds N string values; the time is per parse.
//
// Both should grow linearly with N: the time per item (items_per_second)
// stays about the same from 1,000 to 40,000.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "module/host/MemParser.h"
#include "platform/registry/RegistryFile.h"
#include "platform/testing/TemporaryHome.h"

namespace {

std::string IniFile(int sections) {
    std::string text = "top=*Other Apps\n";
    for (int i = 0; i < sections; ++i) {
        text += "[Application " + std::to_string(i) + "]\n";
        text += "Key=App" + std::to_string(i) + "\nTitle=Window " + std::to_string(i) + "\n";
    }
    return text;
}

std::string HiveFile(int values) {
    std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Bench]\n";
    for (int i = 0; i < values; ++i) {
        text += "\"Value" + std::to_string(i) + "\"=\"data " + std::to_string(i) + "\"\n";
    }
    return text;
}

void BM_LoadIniSections(benchmark::State& state) {
    const int sections = static_cast<int>(state.range(0));
    detail::TemporaryHome home;
    const std::string path = home.Path() + "/apps.ini";
    std::ofstream(path, std::ios::binary) << IniFile(sections);
    CMemParser parser(kIniIgnoreCase);
    for (auto _ : state) {
        if (parser.LoadFile(path.c_str(), nullptr) != 1) {
            state.SkipWithError("the file was not read");
            break;
        }
    }
    // One lookup shows that the last section was found as its own.
    if (!parser.Root(("APPLICATION " + std::to_string(sections - 1)).c_str())) {
        state.SkipWithError("the last section is missing");
    }
    state.SetItemsProcessed(state.iterations() * sections);
}
BENCHMARK(BM_LoadIniSections)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ParseHiveValues(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    const std::string bytes = HiveFile(values);
    for (auto _ : state) {
        detail::RegistryKey root;
        std::string error;
        if (!detail::ParseRegistryFile(bytes, "HKEY_CURRENT_USER", &root, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_ParseHiveValues)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

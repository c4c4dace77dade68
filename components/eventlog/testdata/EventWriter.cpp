// Writes events as a separate process, for the test of concurrent writers:
//   event_writer TAG COUNT SIZE
// logs COUNT records whose "Field1" is TAG, a sequence number and SIZE
// filler characters. Exit code 0 when every LogRecord succeeded.
#include <cstdlib>
#include <string>

#include "components/eventlog/testdata/EventManagerClient.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string tag = argv[1];
    const int count = std::atoi(argv[2]);
    const std::string filler(static_cast<size_t>(std::atoi(argv[3])), 'x');
    ComPtr<IEventLogger> logger = eventlog_testing::MakeLogger();
    ComPtr<IEventRecord> record = eventlog_testing::MakeRecord();
    if (!logger || !record) return 3;
    for (int i = 0; i < count; ++i) {
        const std::string text = tag + "," + std::to_string(i) + "," + filler;
        if (FAILED(record->SetField("Field1", text.c_str()))) return 4;
        if (FAILED(logger->LogRecord(record.Get(), 0))) return 5;
    }
    return 0;
}

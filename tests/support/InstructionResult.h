// An instruction's result as its section holds it (ResultCode,
// RESULTSDESCRIPTION, OperationType), for tests that compare results.
#pragma once

#include <ostream>
#include <string>

#include "module/instructions/InstructionMessages.h"

namespace test_support {

struct Result {
    std::string code;
    std::string description;
    std::string state;
    bool operator==(const Result&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Result& result) {
    return out << result.code << " \"" << result.description << "\" " << result.state;
}

// The completed result of message `message`, or SUCCESS for 0.
inline Result Completed(UINT message) {
    if (message == 0) return Result{"SUCCESS", "SUCCESS", "2"};
    return Result{"FAILED", LoadMessage(message), "2"};
}

}  // namespace test_support

/*
 * Builds the rules from FileRule's defaults, each function changing only what differs, and words
 * sizes for messages.
 */
#include "agent/FileChecks.h"

namespace agent {

std::string FileSizeText(std::uint64_t bytes) {
    // 1 << 20 is one MiB: 67108864 gives "64 MiB", while 1048577 gives "1048577 bytes".
    if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

FileRule HomeFileRule(bool limited) {
    FileRule rule;
    rule.largest = limited ? kLargestHomeFile : 0;
    return rule;
}

FileRule HomeFolderRule() {
    FileRule rule;
    rule.kind = FileKind::kFolder;
    return rule;
}

FileRule HomeRootRule() {
    FileRule rule = HomeFolderRule();
    rule.followLink = true;
    return rule;
}

FileRule SecretFileRule() {
    FileRule rule;
    rule.secret = true;
    return rule;
}

FileRule EventLogRule() {
    FileRule rule;
    rule.ownerOnly = false;
    return rule;
}

}  // namespace agent

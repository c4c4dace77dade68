// The checks that the agent and every command of wendaro make on the home
// before anything in it is read, in one place (FileChecks.h says what makes
// a file safe). In order:
//   1. the home folder: it must be a folder of the user's that nobody else
//      may write (it may be reached through a symbolic link);
//   2. the registry hives machine.reg and user.reg, before the registry
//      reads them: files of the user's that nobody else may write, at most
//      kLargestHomeFile bytes; then both are parsed;
//   3. what the hives name or the platform keeps in the home: the store's
//      database (with its -wal and -shm companions), the application
//      template file that the user hive's EntList names (a name without a
//      folder is in the home, as the profile readers find it), and the key
//      folders keys/, keys/user/ and keys/machine/.
// What does not exist is not checked, except where a pass needs it.
#pragma once

#include <string>

namespace agent {

enum class HomeUse {
    // init and selfcheck: the home may not exist yet; what exists must pass.
    kCreate,
    // Every other command: the home must exist.
    kExisting,
    // A pass: also both hives and the template file that EntList names, none
    // of them empty, the template file readable. A pass without them would
    // run and fail every due instruction for good (no template for any
    // application), and write the user hive again without its settings.
    kPass,
};

// False with one line in *message when the home cannot be used for `use`.
bool CheckHome(HomeUse use, std::string* message);

// Step 1 alone: the home folder at `path` exists, as a folder of the
// user's that nobody else may write. False with one line in *message.
bool CheckHomeFolder(const std::string& path, std::string* message);

// The application template file as the user hive's EntList names it (a
// REG_SZ; its text as stored, which ProfileFilePath resolves); false when
// it names none.
bool ReadTemplateSetting(std::string* configured);

}  // namespace agent

// The store's former names of the one secret-bytes type (platform/SecretBytes.h),
// kept only for the passphrase input that still spells them.
#pragma once

#include "platform/SecretBytes.h"

namespace store {

using ::SecretBytes;
using ::Wipe;

}  // namespace store

// The pass's software-token source, the token module of keys/SoftwareToken.h.
#include "module/keys/SoftwareToken.h"
#include "module/pass/ProvisionManager.h"

BYTE* CProvisionManager::GetSoftwareTokens(DWORD* length) { return LoadSoftwareToken(length); }

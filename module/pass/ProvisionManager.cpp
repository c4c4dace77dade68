// The pass object itself: construction, destruction, the authentication gate
// and the end of the pass.
#include "module/pass/ProvisionManager.h"

#include "module/foundation/RegistryNames.h"
#include "module/host/SyncData.h"
#include "module/host/WinRegistry.h"
#include "module/instructions/InstructionObject.h"

CProvisionManager::CProvisionManager(IManageStorage* store, IPassView* view)
    : store_(store), view_(view), templateParser_(kIniIgnoreCase) {
    // A container that does not open leaves it not ready: the key operations
    // then fail, which step 1 reports unless a published key is found.
    (void)keyContainer_.Open();

    // The application template file. A missing setting gives an empty path,
    // which loads nothing: every template lookup then fails later.
    CWinRegistry registry(eRootCurrentUser, kExtensionsKey, kRegistryOpenExisting, KEY_READ);
    const char* templatePath =
        registry.GetProfileStringA(kAccessManagerSection, kTemplateListEntry, "", kRegistryExpand);
    (void)templateParser_.LoadFile(templatePath,
                                   nullptr);  // a file that does not load has no sections
    templateSections_.LoadTemplateSectionNames(templatePath);
}

CProvisionManager::~CProvisionManager() {
    // The instructions first: they use the store, which the members release
    // after them.
    for (CInstructionObject* instruction : queue_) delete instruction;
    queue_.Clear();
    pending_.Clear();
    publishedKey_.Wipe();
    publishedKeyLength_ = 0;
}

bool CProvisionManager::AuthenticateUser() {
    if (authenticated_) return true;
    // The flag is cleared only by a successful answer; a failure, a cancel or
    // a WM_QUIT during the wait leaves it set.
    view_->SetAuthenticationFailed();
    view_->RequestAuthentication();
    view_->WaitForAuthentication();
    // Only key creation marks the pass authenticated (CreateAndPublishKeys),
    // so a user is asked at most once in a pass: at key creation, or here.
    return !view_->IsAuthenticationFailed();
}

bool CProvisionManager::NeedsSync() const {
    if (storeChanged_) return true;
    for (const CInstructionObject* instruction : queue_) {
        if (instruction->HasResult()) return true;
    }
    return false;
}

void CProvisionManager::Finish() {
    // Whether the host heard the request changes nothing for the pass.
    if (NeedsSync()) (void)CSyncData().Refresh(kSyncCredentials | kSyncSettings);
}

// Test support of the instruction tests: a private home with the real
// credential store, an instruction section to fill value by value, the
// event manager setting, and the events that reached the event log.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "components/store/StoreTesting.h"
#include "module/foundation/RegistryNames.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionObject.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/RegistryTesting.h"

namespace instructiontest {

inline constexpr char kSection[] = "Instruction7";

// The four decrypting accessors, user id first.
using DecryptAccessor = BYTE* (CInstructionObject::*)(DWORD*, CKeyContainer*) const;
inline constexpr DecryptAccessor kDecryptAccessors[4] = {
    &CInstructionObject::DecryptUserId, &CInstructionObject::DecryptPassword,
    &CInstructionObject::DecryptThirdField, &CInstructionObject::DecryptFourthField};

using detail::BuiltFile;

// The event manager's server file, as the machine's setting names it.
inline void SetEventManagerPath(const std::string& path) {
    detail::SetRegistryText(HKEY_LOCAL_MACHINE,
                            (std::string(kExtensionsKey) + "\\" + kEventManagerSection).c_str(),
                            kEventManagerPathEntry, path);
}

// A fresh home with the real store, and the instruction section kSection.
class InstructionStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded()) << server_.LastError();
        ASSERT_HR(S_OK, server_.Create(&store_));
        store_->SetProtection(nullptr, nullptr);
    }

    // Writes `bytes` (exactly, no NUL added) into the instruction section.
    void Put(const char* name, const std::string& bytes) {
        store_->SelectSection(0, kSection);
        ASSERT_HR(S_OK, store::testing::Write(store_.Get(), name, bytes));
    }
    // Writes `text` with its NUL.
    void PutText(const char* name, const std::string& text) { Put(name, StoredTextBytes(text)); }
    // The instruction read from kSection, as the queue makes it.
    std::unique_ptr<CInstructionObject> Read() {
        store_->Save();
        store_->SelectSection(0, kSection);
        auto instruction = std::make_unique<CInstructionObject>(store_.Get());
        instruction->ReadFromItem(store_.Get(), kSection);
        return instruction;
    }
    store::testing::ReadResult Stored(const char* name) {
        store_->SelectSection(0, kSection);
        return store::testing::Read(store_.Get(), name);
    }

    // The Field1 texts of the event log, in order.
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        std::ifstream log(home_.Path() + "/events.log");
        for (std::string line; std::getline(log, line);) {
            texts.push_back(nlohmann::json::parse(line).value("Field1", ""));
        }
        return texts;
    }
    bool EventLogExists() const { return std::ifstream(home_.Path() + "/events.log").good(); }

    store::testing::CTemporaryHome home_;
    store::testing::CStoreServer server_;
    ComPtr<IManageStorage> store_;
};

}  // namespace instructiontest

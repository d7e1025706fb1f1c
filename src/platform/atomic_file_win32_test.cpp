// The rights of ReplaceFileContent on Windows: the access list an operator gave the old file
// stays with the replacing file (ReplaceFileW), and the temporary file is gone afterwards.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/atomic_file.h"
#include "support/doubles/test_env.h"

namespace dravo::platform {
namespace {

namespace fs = std::filesystem;

// The file's access list in the system's text form, or "" when it cannot be read.
std::wstring Dacl(const fs::path& file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return L"";
  wchar_t* text = nullptr;
  std::wstring dacl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    dacl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return dacl;
}

std::string Content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReplaceFileContentRights, TheOldFilesAccessListIsKept) {
  const fs::path dir = testing::MakeTempDir("dravo-rights");
  const fs::path file = dir / "Settings.kbx";
  std::ofstream(file) << "old";
  // Only the administrators and the system, with no rights inherited from the folder.
  const wchar_t* restricted = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(restricted, SDDL_REVISION_1,
                                                                   &wanted, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted));
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(wanted);
  const std::wstring before = Dacl(file);
  ASSERT_FALSE(before.empty());

  ReplaceFileContent(file, "new", FileRights::kKeepOrOwnerOnly);
  EXPECT_EQ(Content(file), "new");
  EXPECT_EQ(Dacl(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A new file is made, in the folder's rights.
  ReplaceFileContent(dir / "new.kbx", "fresh", FileRights::kKeepOrOwnerOnly);
  EXPECT_EQ(Content(dir / "new.kbx"), "fresh");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  // Wine keeps no access list of its own: it shows one made from the Unix mode, whatever was
  // set, so there the comparison above proves nothing about keeping it.
  if (before != restricted)
    GTEST_SKIP() << "this system does not keep the access list that was set (Wine shows "
                 << "one made from the Unix mode): the file was replaced, but keeping its access "
                 << "list is shown only on Windows";
}

}  // namespace
}  // namespace dravo::platform

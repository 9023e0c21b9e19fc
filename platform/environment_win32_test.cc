// The environment and the GnuPG home in UTF-8 from the wide calls, letters
// outside any one code page kept.
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

class scoped_wide_env {
 public:
  scoped_wide_env(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t old[1024];
    const DWORD n = GetEnvironmentVariableW(name, old, 1024);
    had_ = n > 0 && n < 1024;
    if (had_) old_.assign(old, n);
    SetEnvironmentVariableW(name, value);
  }
  ~scoped_wide_env() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

TEST(WindowsEnvironment, ValuesAndTheGnupgHomeInUtf8) {
  {
    scoped_wide_env v(L"SEALKIT_TEST_NAME", L"Carol \u00d8deg\u00e5rd \u03a9");
    EXPECT_EQ(environment_value("SEALKIT_TEST_NAME"), "Carol \u00d8deg\u00e5rd \u03a9");
  }
  EXPECT_EQ(environment_value("SEALKIT_TEST_NAME"), std::nullopt);

  scoped_wide_env appdata(L"APPDATA", L"C:\\Users\\Jos\u00e9\\AppData\\Roaming");
  {
    scoped_wide_env home(L"GNUPGHOME", nullptr);
    EXPECT_EQ(gnupg_home(), "C:\\Users\\Jos\u00e9\\AppData\\Roaming\\gnupg");
  }
  scoped_wide_env home(L"GNUPGHOME", L"D:\\\u03a9\\gnupg");
  EXPECT_EQ(gnupg_home(), "D:\\\u03a9\\gnupg");
  EXPECT_EQ(default_keyring_path(), "D:\\\u03a9\\gnupg\\pubring.kbx");
}

TEST(WindowsEnvironment, ArgumentsFromTheWideCommandLine) {
  char name[] = "ignored";
  char* argv[] = {name, nullptr};
  const std::vector<std::string> args = program_arguments(1, argv);
  ASSERT_FALSE(args.empty());
  // The program's own name, as Windows gives it, not the narrow argv.
  EXPECT_NE(args[0], "ignored");
  EXPECT_NE(args[0].find("unit_tests"), std::string::npos) << args[0];
}

}  // namespace

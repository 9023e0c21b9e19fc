// gpg.exe for the kept listing's test: appends its arguments as one line
// to %SEALKIT_GPG_LOG%, waits while the file %SEALKIT_GPG_HOLD% is there
// when it is asked for a listing of every key (the keeper's), then runs the
// real gpg.exe (%SEALKIT_REAL_GPG%) with its own handles, which its
// handle numbers on the command line name, and ends as it did.
#include <windows.h>

#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// The command line after the program's own name.
std::wstring arguments() {
  const wchar_t* at = GetCommandLineW();
  if (*at == L'"') {
    for (++at; *at && *at != L'"'; ++at) {
    }
    if (*at) ++at;
  } else {
    while (*at && *at != L' ' && *at != L'\t') ++at;
  }
  while (*at == L' ' || *at == L'\t') ++at;
  return at;
}

}  // namespace

int main() {
  const std::wstring args = arguments();
  const HANDLE log = CreateFileW(variable(L"SEALKIT_GPG_LOG").c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 90;
  const std::wstring entry = L"gpg " + args + L"\n";
  char bytes[8192];
  const int n = WideCharToMultiByte(CP_UTF8, 0, entry.data(), static_cast<int>(entry.size()), bytes, sizeof bytes,
                                    nullptr, nullptr);
  DWORD put = 0;
  WriteFile(log, bytes, static_cast<DWORD>(n), &put, nullptr);
  CloseHandle(log);
  const std::wstring hold = variable(L"SEALKIT_GPG_HOLD");
  const std::wstring every_key = L" --list-keys";
  if (args.size() >= every_key.size() && args.compare(args.size() - every_key.size(), every_key.size(), every_key) == 0) {
    while (GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(10);
  }
  const std::wstring real = variable(L"SEALKIT_REAL_GPG");
  std::wstring line = L"\"" + real + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(real.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return 91;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 92;
  GetExitCodeProcess(started.hProcess, &code);
  return static_cast<int>(code);
}

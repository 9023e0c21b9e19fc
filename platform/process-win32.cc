// Windows process service: a PATH and PATHEXT search of our own and
// CreateProcessW with one command line quoted for the C runtime's parser.
//
// The search is ours rather than CreateProcess's because that one looks in
// the program's own folder and the current folder first, where a program
// dropped beside the message would take the configured one's place.

#include "platform/process.h"

using platform::done;
using platform::failed;
using platform::result;

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <memory>

#include "platform/environment.h"
#include "platform/terminal.h"
#include "sealkit_common.h"
#include "platform/win32.h"

namespace {

// CreateProcess takes at most this many characters of command line.
constexpr std::size_t command_line_limit = 32767;

// More than any PGP run reports; beyond it the channel is read and dropped.
constexpr std::size_t report_limit = 64 * 1024;

bool has_directory_part(std::string_view name) {
  return name.find_first_of("/\\:") != std::string_view::npos;
}

// The extension of the last path component, with its dot; empty when none.
std::string_view extension_of(std::string_view path) {
  const std::size_t start = path.find_last_of("/\\:");
  const std::string_view base = start == std::string_view::npos ? path : path.substr(start + 1);
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : base.substr(dot);
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<unsigned char>(a[i])) !=
        std::towlower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool is_command_script(std::string_view path) {
  const std::string_view ext = extension_of(path);
  return same_letters(ext, ".cmd") || same_letters(ext, ".bat");
}

std::vector<std::string> split(std::string_view list, char separator) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t at = list.find(separator);
    // Quotes in a PATH entry only group; they are no part of the folder.
    std::string item;
    for (char c : list.substr(0, at))
      if (c != '"') item += c;
    if (!item.empty()) out.push_back(item);
    if (at == std::string_view::npos) return out;
    list.remove_prefix(at + 1);
  }
}

// The forms of a name to try: as written when it has an extension,
// else with each PATHEXT extension, as the Windows command interpreter does.
std::vector<std::string> forms_of(const std::string& path) {
  if (!extension_of(path).empty()) return {path};
  const std::string pathext = environment_value("PATHEXT").value_or("");
  std::vector<std::string> exts = split(!pathext.empty() ? pathext : ".COM;.EXE;.BAT;.CMD", ';');
  std::vector<std::string> out;
  for (const std::string& ext : exts) out.push_back(path + ext);
  return out;
}

// One argument as the C runtime's command-line parser gives it back whole:
// quotes around it when it is empty or holds a blank or a quote; a quote
// inside escaped with a backslash, and the backslashes before a quote (or
// the closing one) doubled.
std::string quoted_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// The command line for a .cmd or .bat file, run as cmd /d /s /c "...".
// A piece that holds a blank, a separator cmd splits at (, ; =) or one of
// & | < > ^ ( ) is quoted, which makes them plain characters for cmd, and
// so is an empty one; any other piece goes as it is, so that a script
// comparing "%1"=="-kv" sees -kv and not "-kv". A quote, a % (expanded even
// inside quotes) or a line end cannot be made plain, so such an argument is
// refused (EINVAL) rather than run as a command.
int script_command_line(const std::string& script, const std::vector<std::string>& argv,
                        std::string& interpreter, std::string& line) {
  const std::string comspec = environment_value("ComSpec").value_or("");
  if (!comspec.empty()) {
    interpreter = comspec;
  } else {
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    interpreter = from_wide(std::wstring_view(system, n)) + "\\cmd.exe";
  }
  // cmd takes a '/' for the start of a switch, even inside a path.
  std::string script_path = script;
  for (char& c : script_path)
    if (c == '/') c = '\\';
  std::string inner;
  auto add = [&](const std::string& piece) {
    if (piece.find_first_of("\"%\r\n") != std::string::npos) return false;
    if (!inner.empty()) inner += ' ';
    if (piece.empty() || piece.find_first_of(" \t,;=&|<>^()") != std::string::npos)
      inner += '"' + piece + '"';
    else
      inner += piece;
    return true;
  };
  if (!add(script_path)) return EINVAL;
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (!add(argv[i])) return EINVAL;
  line = quoted_argument(interpreter) + " /d /v:off /s /c \"" + inner + "\"";
  return 0;
}

std::string program_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += quoted_argument(a);
  }
  return line;
}

// While an object lives, Ctrl-C and Ctrl-Break end neither this process nor
// (through an inherited "ignore" flag) the started one: a handler that
// accepts them is only ours.
BOOL WINAPI ignore_break(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

class breaks_ignored {
 public:
  breaks_ignored() : active_(SetConsoleCtrlHandler(ignore_break, TRUE) != 0) {}
  ~breaks_ignored() {
    // Before the handler goes: the program's Ctrl-C may still be on its way.
    console_program_ended();
    if (active_) SetConsoleCtrlHandler(ignore_break, FALSE);
  }
  breaks_ignored(const breaks_ignored&) = delete;
  breaks_ignored& operator=(const breaks_ignored&) = delete;

 private:
  bool active_;
};

// An inheritable copy of a standard handle, closed when it goes.
class inheritable {
 public:
  explicit inheritable(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &h_, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
      h_ = nullptr;
  }
  ~inheritable() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  inheritable(const inheritable&) = delete;
  inheritable& operator=(const inheritable&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

// Starts the found candidate with the standard handles of ours, standard
// output replaced by stdout_handle when that is not null. Returns 0 with the
// process handle set, or an errno value.
int start_candidate(const std::string& path, const std::vector<std::string>& argv,
                    HANDLE stdout_handle, HANDLE& process, bool errors_too = false) {
  const DWORD attrs = GetFileAttributesW(to_wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return errno_for(GetLastError());
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EACCES;

  std::string line;
  std::string application = path;
  if (is_command_script(path)) {
    if (int e = script_command_line(path, argv, application, line)) return e;
  } else {
    line = program_command_line(argv);
  }
  if (line.size() >= command_line_limit) return E2BIG;

  inheritable in(GetStdHandle(STD_INPUT_HANDLE));
  inheritable out(stdout_handle != nullptr ? stdout_handle : GetStdHandle(STD_OUTPUT_HANDLE));
  inheritable err(errors_too && stdout_handle != nullptr ? stdout_handle
                                                        : GetStdHandle(STD_ERROR_HANDLE));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();

  std::wstring wide_line = to_wide(line);
  std::wstring wide_application = to_wide(application);
  console_colours_as_found();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(wide_application.empty() ? nullptr : wide_application.c_str(),
                      wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info))
    return errno_for(GetLastError());
  CloseHandle(info.hThread);
  process = info.hProcess;
  return 0;
}

int spawn_child(std::string_view name, const std::vector<std::string>& argv,
                HANDLE stdout_handle, HANDLE& process, bool errors_too = false) {
  const std::optional<std::string> path_env = environment_value("PATH");
  return search_program(name, path_env ? path_env->c_str() : nullptr, [&](const std::string& path) {
    return start_candidate(path, argv, stdout_handle, process, errors_too);
  });
}

// The exit code as the callers read it: 0 to 255 as it is; anything larger
// (an NTSTATUS such as Ctrl-C's 0xC000013A) never as 0 or as -1.
int wait_for_child(HANDLE process, DWORD* raw = nullptr) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(process, &code)) code = 1;
  CloseHandle(process);
  if (raw != nullptr) *raw = code;
  return code <= 255 ? static_cast<int>(code) : 255;
}

// The code page console programs write their text in: the console's
// output code page, else (no console) the system's OEM one.
UINT program_code_page() {
  const UINT cp = GetConsoleOutputCP();
  return cp != 0 ? cp : GetOEMCP();
}

// How many leading bytes of text are whole characters of code page cp; the
// rest waits for the next read.
std::size_t whole_characters(std::string_view text, UINT cp) {
  if (cp == CP_UTF8) {
    // Back over at most three continuation bytes to the last lead byte.
    std::size_t i = text.size();
    for (int back = 0; i > 0 && back < 4; ++back) {
      const unsigned char c = static_cast<unsigned char>(text[--i]);
      if ((c & 0xC0) == 0x80) continue;
      const std::size_t need = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      return text.size() - i >= need ? text.size() : i;
    }
    return text.size();
  }
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsDBCSLeadByteEx(cp, static_cast<BYTE>(text[i]))) {
      if (i + 1 >= text.size()) return i;
      i += 2;
    } else {
      ++i;
    }
  }
  return i;
}

bool valid_utf8(std::string_view text) {
  return text.empty() ||
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

// Of the start of text, what can be shown now, converted to code page to;
// used is set to the bytes taken. A line that is valid UTF-8 is taken as
// UTF-8 (sealkit-pgp writes its listings so, as gpg gives user IDs), any
// other in the program's code page: bytes of code page 437 or 850 letters
// are next to never valid UTF-8. A line not yet ended is judged by what
// has come of it.
std::string shown_text(std::string_view text, UINT from, UINT to, std::size_t& used) {
  std::string out;
  used = 0;
  while (used < text.size()) {
    const std::size_t end = text.find('\n', used);
    std::string_view line = text.substr(used, end == std::string_view::npos ? end : end + 1 - used);
    UINT cp = from;
    if (end == std::string_view::npos) {
      const std::string_view whole = line.substr(0, whole_characters(line, CP_UTF8));
      if (valid_utf8(whole)) {
        cp = CP_UTF8;
        line = whole;
      } else {
        line = line.substr(0, whole_characters(line, from));
      }
    } else if (valid_utf8(line)) {
      cp = CP_UTF8;
    }
    if (line.empty()) break;
    out += from_wide(to_wide(line, cp), to);
    used += line.size();
  }
  return out;
}

// Copies a program's output from its pipe into ours, from the program's
// character set into the screen's, so that a user ID PGP wrote in code
// page 437 or 850, or in UTF-8, shows as its letters. Ends at the end of
// the program's output or when our end is closed; closes both its ends.
struct output_converter {
  HANDLE from = nullptr;
  HANDLE to = nullptr;
  UINT from_cp = 0;
  UINT to_cp = 0;
};

DWORD WINAPI convert_output(void* arg) {
  const std::unique_ptr<output_converter> owned(static_cast<output_converter*>(arg));
  const output_converter& c = *owned;
  std::string pending;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(c.from, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    pending.append(buffer, got);
    std::size_t used = 0;
    const std::string out = shown_text(pending, c.from_cp, c.to_cp, used);
    pending.erase(0, used);
    DWORD written = 0;
    std::size_t done = 0;
    while (done < out.size() &&
           WriteFile(c.to, out.data() + done, static_cast<DWORD>(out.size() - done), &written,
                     nullptr))
      done += written;
    if (done < out.size()) break;
  }
  // A last byte that never got its pair is passed on as it is.
  if (!pending.empty()) {
    DWORD written = 0;
    WriteFile(c.to, pending.data(), static_cast<DWORD>(pending.size()), &written, nullptr);
  }
  CloseHandle(c.from);
  CloseHandle(c.to);
  return 0;
}

failed spawn_failure(int error) { return failed{spawn_error_text(error)}; }

}  // namespace

int search_program(std::string_view name, const char* path_env,
                   const std::function<int(const std::string&)>& attempt) {
  if (name.empty()) return ENOENT;
  const std::string written(name);
  auto try_forms = [&](const std::string& path, bool& go_on) {
    int result = ENOENT;
    for (const std::string& form : forms_of(path)) {
      if (form.size() >= MAX_PATH * 128) {
        go_on = false;
        return E2BIG;
      }
      result = attempt(form);
      if (result != ENOENT && result != ENOTDIR) {
        go_on = false;
        return result;
      }
    }
    return result;
  };
  bool go_on = true;
  // A name with a folder or drive part means that file (in its PATHEXT
  // forms when it has no extension); searching would let a PATH folder
  // stand in for it.
  if (has_directory_part(name)) return try_forms(written, go_on);
  if (path_env == nullptr) return ENOENT;
  int result = ENOENT;
  for (const std::string& dir : split(path_env, ';')) {
    std::string candidate = dir;
    if (candidate.back() != '\\' && candidate.back() != '/') candidate += '\\';
    result = try_forms(candidate + written, go_on);
    if (!go_on) return result;
  }
  return result;
}

platform::result<std::string> find_program(std::string_view name) {
  std::string found;
  const std::optional<std::string> path_env = environment_value("PATH");
  const int error = search_program(name, path_env ? path_env->c_str() : nullptr, [&](const std::string& path) {
    const DWORD attrs = GetFileAttributesW(to_wide(path, CP_UTF8).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return errno_for(GetLastError());
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EACCES;
    found = path;
    return 0;
  });
  if (error != 0) return platform::failed{spawn_error_text(error)};
  return found;
}

result<int> spawn_and_wait(std::string_view name, const std::vector<std::string>& argv,
                           int stdout_fd) {
  breaks_ignored no_break;
  HANDLE out = nullptr;
  if (stdout_fd != -1) {
    out = reinterpret_cast<HANDLE>(::_get_osfhandle(stdout_fd));
    if (out == INVALID_HANDLE_VALUE) {
      return spawn_failure(EBADF);
    }
  }
  HANDLE process = nullptr;
  if (int e = spawn_child(name, argv, out, process)) {
    return spawn_failure(e);
  }
  return wait_for_child(process);
}

result<int> spawn_and_wait_reporting(std::string_view name,
                                     const std::vector<std::string>& argv, std::string& report) {
  report.clear();
  breaks_ignored no_break;
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return spawn_failure(errno_for(GetLastError()));
  // Only the write end crosses into the child, named by its handle value,
  // which an inherited handle keeps; nothing else starts a program
  // meanwhile that could inherit it.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const std::wstring variable = to_wide(report_channel::variable);
  const std::wstring value =
      std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(write_end)));
  wchar_t before[64];
  const DWORD had = GetEnvironmentVariableW(variable.c_str(), before, 64);
  SetEnvironmentVariableW(variable.c_str(), value.c_str());
  HANDLE process = nullptr;
  const int e = spawn_child(name, argv, nullptr, process);
  SetEnvironmentVariableW(variable.c_str(), had > 0 && had < 64 ? before : nullptr);
  CloseHandle(write_end);
  if (e != 0) {
    CloseHandle(read_end);
    return spawn_failure(e);
  }
  // Read while the child runs, so that it never waits on a full pipe, and
  // only until it ends: a program it started may hold the write end on.
  // An anonymous pipe cannot be waited on together with the process, so
  // the pipe is looked at between short waits for the process.
  char buffer[4096];
  auto drain = [&] {
    DWORD available = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD got = 0;
      if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) ||
          got == 0)
        return false;
      const std::size_t room = report.size() < report_limit ? report_limit - report.size() : 0;
      report.append(buffer, std::min<std::size_t>(got, room));
    }
    return true;
  };
  while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) drain();
  drain();
  CloseHandle(read_end);
  return wait_for_child(process);
}

// Windows writes no core file; its error reporting is the user's setting.
void disable_core_dumps() {}

struct running_program::state {
  breaks_ignored no_break;
  HANDLE process = nullptr;
  int output = -1;

  void close_output() {
    if (output >= 0) ::_close(output);
    output = -1;
  }
};

running_program::running_program() = default;
running_program::running_program(running_program&&) noexcept = default;
running_program& running_program::operator=(running_program&& other) noexcept {
  if (this != &other) {
    stop();
    s_ = std::move(other.s_);
  }
  return *this;
}
running_program::~running_program() { stop(); }

result<> running_program::start(std::string_view name, const std::vector<std::string>& argv,
                                bool errors_too) {
  stop();
  s_ = std::make_unique<state>();
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    const failed why = spawn_failure(errno_for(GetLastError()));
    s_.reset();
    return why;
  }
  const int e = spawn_child(name, argv, write_end, s_->process, errors_too);
  // The program holds its own copy: the pipe ends when the program does.
  CloseHandle(write_end);
  if (e != 0) {
    CloseHandle(read_end);
    const failed why = spawn_failure(e);
    s_.reset();
    return why;
  }
  const UINT from_cp = program_code_page();
  const UINT to_cp = locale_is_utf8() ? CP_UTF8 : 437;
  // Text in UTF-8 needs converting even where the code pages agree.
  if (from_cp != CP_UTF8 || to_cp != CP_UTF8) {
    HANDLE converted = nullptr, converter_end = nullptr;
    if (!CreatePipe(&converted, &converter_end, nullptr, 0)) {
      CloseHandle(read_end);
      const failed why = spawn_failure(errno_for(GetLastError()));
      stop();
      return why;
    }
    // Not waited for: a program it started (gpg's agent) may hold the
    // output open long after the program itself has ended. The thread owns
    // its two ends and ends at the end of the output or at the next write
    // once our end is closed.
    auto job = std::make_unique<output_converter>(
        output_converter{read_end, converter_end, from_cp, to_cp});
    HANDLE thread = CreateThread(nullptr, 0, convert_output, job.get(), 0, nullptr);
    if (thread == nullptr) {
      CloseHandle(read_end);
      CloseHandle(converter_end);
      CloseHandle(converted);
      const failed why = spawn_failure(EAGAIN);
      stop();
      return why;
    }
    job.release();
    CloseHandle(thread);
    read_end = converted;
  }
  s_->output = ::_open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
  if (s_->output < 0) {
    CloseHandle(read_end);
    const failed why = spawn_failure(EMFILE);
    stop();
    return why;
  }
  return done();
}

int running_program::output() const { return s_ ? s_->output : -1; }

bool running_program::running() const { return s_ && s_->process != nullptr; }

int running_program::wait() {
  if (!running()) return -1;
  s_->close_output();
  const int code = wait_for_child(s_->process);
  s_.reset();
  return code;
}

void running_program::stop() {
  if (!running()) {
    s_.reset();
    return;
  }
  s_->close_output();
  TerminateProcess(s_->process, 1);
  wait_for_child(s_->process);
  s_.reset();
}

failed exec_in_place(std::string_view name, const std::vector<std::string>& argv) {
  // Windows cannot replace a process image (the C runtime's execv starts the
  // program and ends at once, leaving it alone on the console), so the
  // program is started, waited for, and its status becomes ours.
  HANDLE process = nullptr;
  {
    breaks_ignored no_break;
    if (int e = spawn_child(name, argv, nullptr, process)) {
      return spawn_failure(e);
    }
    DWORD code = 0;
    wait_for_child(process, &code);
    std::fflush(nullptr);
    ExitProcess(code);
  }
}

// New files get their access list from create_private_file; Windows has
// no SIGPIPE, a write to a closed pipe fails with EPIPE already.
void set_up_process() {}

bool process_exists(long long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

long long own_process_id() { return GetCurrentProcessId(); }

result<int> inherited_output(const char* number) {
  if (!number || !*number) return failed{"no handle named"};
  unsigned long long n = 0;
  for (const char* p = number; *p; ++p) {
    if (*p < '0' || *p > '9' || n > (~0ull) / 10) return failed{"not a handle's value"};
    n = n * 10 + static_cast<unsigned long long>(*p - '0');
  }
  const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(n));
  if (n == 0 || h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
      h == GetStdHandle(STD_ERROR_HANDLE)) {
    return failed{"not a handle of its own"};
  }
  DWORD flags = 0;
  if (!GetHandleInformation(h, &flags)) return failed{"not open"};
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK) return failed{"neither a pipe nor a file"};
  // Only a handle that writes: a zero-byte write tells without writing.
  DWORD put = 0;
  if (!WriteFile(h, "", 0, &put, nullptr)) return failed{"not open for writing"};
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) return failed{"no descriptor for it"};
  return fd;
}

// Both the C runtime's copy and the process's own, which CreateProcessW
// hands on.
void forget_variable(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableW(to_wide(name).c_str(), nullptr);
}

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

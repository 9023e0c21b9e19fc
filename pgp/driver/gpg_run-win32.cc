// gpg.exe as a child process: CreateProcessW handing on only the pipe and
// file handles gpg is given (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), in a job
// object that ends it when this program ends, its pipes read by threads
// and everything they read handled here, on one thread, in order. gpg's
// end ends the run: a pipe that stays silent and open after it is given
// up on.
#include "driver/gpg_run.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/exit_codes.h"
#include "base/names.h"
#include "driver/gpg_session.h"
#include "platform/files.h"
#include "platform/win32.h"

namespace {

// A handle closed when it goes.
struct owned_handle {
  HANDLE h = nullptr;
  owned_handle() = default;
  explicit owned_handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~owned_handle() { reset(); }
  owned_handle(const owned_handle&) = delete;
  owned_handle& operator=(const owned_handle&) = delete;
  owned_handle(owned_handle&& other) noexcept : h(other.h) { other.h = nullptr; }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose child end alone is inheritable.
struct child_pipe {
  owned_handle mine, childs;
  bool open(bool child_reads) {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return false;
    mine.h = child_reads ? write : read;
    childs.h = child_reads ? read : write;
    return SetHandleInformation(childs.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
};

// An inheritable copy of a descriptor's handle, for gpg's standard input
// or output.
bool inheritable_copy(int fd, owned_handle& copy) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  HANDLE made = nullptr;
  if (h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &made, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  copy.h = made;
  return true;
}

// One argument as the C runtime's parser reads it back: quoted only when
// it must be, backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The job that every gpg of this program runs in: closed by Windows when
// this program ends in any way, which ends gpg. Processes gpg starts
// (its agent) leave the job, as they outlive gpg on POSIX too.
HANDLE gpg_job_object() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (!made) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      return HANDLE(nullptr);
    }
    return made;
  }();
  return job;
}

std::string last_error_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno_for(GetLastError()));
}

// What failed, with the system's reason, as the failure of gpg's start.
failure start_failed(const char* what) { return failure{exit_other, last_error_text(what)}; }

// What the reading threads found, handed to the one thread that acts on it.
struct piece {
  int source;  // 0 status, 1 log, 2 output, 3 a source ended, 4 input wanted
  std::string bytes;
};

class mailbox {
 public:
  void put(piece p) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      pieces_.push_back(std::move(p));
    }
    wake_.notify_one();
  }
  // The next piece, or nothing when none came within wait.
  std::optional<piece> take_within(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!wake_.wait_for(guard, wait, [this] { return !pieces_.empty(); })) return std::nullopt;
    piece p = std::move(pieces_.front());
    pieces_.pop_front();
    return p;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<piece> pieces_;
};

// What a reading thread owns: the pipe's end and a share of the mailbox,
// so that a reader given up on may outlive the run that started it.
struct pipe_reader {
  std::shared_ptr<mailbox> box;
  owned_handle from;
  int source = 0;
};

DWORD WINAPI read_pipe(void* arg) {
  const std::unique_ptr<pipe_reader> reader(static_cast<pipe_reader*>(arg));
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(reader->from.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) {
      break;
    }
    reader->box->put({reader->source, buffer.substr(0, got)});
  }
  reader->box->put({3, {}});
  return 0;
}

// How long gpg's pipes may stay silent after gpg has ended. What gpg wrote
// before it ended is in the pipe and read at once; a pipe still open then
// is held by some other program, or its end was never signalled (seen
// under wine), and waiting on would hang the run for good.
constexpr std::chrono::milliseconds silence_after_end{2000};
constexpr std::chrono::milliseconds look_again{100};

// The next piece of gpg's input, asked of the job on the handling thread
// and written to gpg by the feeding thread.
struct input_slot {
  std::mutex lock;
  std::condition_variable wake;
  bool ready = false;
  bool stop = false;
  std::string_view bytes;
};

bool is_program_file(const std::string& path) { return kind_of(path) == path_kind::regular; }

}  // namespace

std::string program_along_path(std::string_view name) {
  const std::string file = std::string(name) + (name.ends_with(".exe") ? "" : ".exe");
  const std::string path = environment_value("PATH").value_or("");
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(';', at);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(at, end - at);
    at = end + 1;
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
    // A folder named relative to the current one would find a program
    // dropped there: only absolute entries count.
    if (!is_absolute_path(folder)) continue;
    const std::string candidate = folder + "\\" + file;
    if (is_program_file(candidate)) return candidate;
  }
  return {};
}

std::string gpg_not_found_text() {
  return "gpg.exe was not found along PATH nor in %ProgramFiles%\\GnuPG\\bin or "
         "%ProgramFiles(x86)%\\GnuPG\\bin";
}

const std::string& gpg_program() {
  static const std::string found = [] {
    std::string along = program_along_path("gpg");
    if (!along.empty()) return along;
    // Where GnuPG for Windows installs itself.
    for (const char* root : {"ProgramFiles(x86)", "ProgramFiles"}) {
      const std::string folder = environment_value(root).value_or("");
      if (folder.empty() || !is_absolute_path(folder)) continue;
      const std::string candidate = folder + "\\GnuPG\\bin\\gpg.exe";
      if (is_program_file(candidate)) return candidate;
    }
    return std::string();
  }();
  return found;
}

std::string abnormal_end_text(int value) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(value)));
  return std::string("gpg ended abnormally (exception ") + code + ")";
}

struct gpg_process::state {
  child_pipe status, command, output, input, errors;
  bool feeding = false;  // gpg's input is fed from job.on_input
  // gpg's standard input and output when they are none of its pipes;
  // held until gpg has its own.
  owned_handle stdin_copy, stdout_copy, null_device;
  owned_handle process, thread;
  const std::shared_ptr<mailbox> box = std::make_shared<mailbox>();
  std::vector<owned_handle> readers;
  std::string reader_error;  // why a reading thread could not start
  input_slot slot;
  std::thread feeder;

  step standard_handles(const gpg_job& job, HANDLE& child_in, HANDLE& child_out);
  step create_suspended(const std::string& program, const gpg_job& job, HANDLE child_in,
                               HANDLE child_out);
  void start_reader(owned_handle& end, int source);
  void start_feeder();
};

// gpg's standard input and output: its pipes, or inheritable copies of
// the job's descriptors, or NUL for no input.
step gpg_process::state::standard_handles(const gpg_job& job, HANDLE& child_in, HANDLE& child_out) {
  child_in = input.childs.h;
  child_out = output.childs.h;
  if (job.input_fd >= 0) {
    if (!inheritable_copy(job.input_fd, stdin_copy)) return start_failed("cannot hand gpg its input");
    child_in = stdin_copy.h;
  }
  if (job.output_fd >= 0) {
    if (!inheritable_copy(job.output_fd, stdout_copy)) return start_failed("cannot hand gpg its output");
    child_out = stdout_copy.h;
  }
  if (!child_in) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    null_device.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr);
    if (null_device.h == INVALID_HANDLE_VALUE) null_device.h = nullptr;
    child_in = null_device.h;
  }
  if (!child_in) return start_failed("cannot open NUL");
  return std::nullopt;
}

// gpg's process, made suspended (until it is in the job, so nothing of it
// runs outside) and handed only the handles it is to have.
step gpg_process::state::create_suspended(const std::string& program, const gpg_job& job,
                                          HANDLE child_in, HANDLE child_out) {
  // gpg for Windows takes the numbers of its status and command options
  // as handle values.
  const auto number = [](HANDLE h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); };
  std::vector<std::string> args = gpg_arguments(job, number(status.childs.h), number(command.childs.h));
  std::wstring line = quoted(to_wide(program));
  // UTF-8 inside, UTF-16 on the command line: gpg.exe reads its arguments
  // from the wide command line and takes user IDs and paths as UTF-8.
  for (std::size_t i = 1; i < args.size(); ++i) line += L" " + quoted(to_wide(args[i]));

  HANDLE handed[] = {child_in, child_out, errors.childs.h, status.childs.h, command.childs.h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed, nullptr,
                                 nullptr)) {
    return start_failed("cannot start gpg");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in;
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = errors.childs.h;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  const BOOL made = CreateProcessW(to_wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                   nullptr, nullptr, &startup.StartupInfo, &started);
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!made) {
    return failure{exit_other, std::string("cannot start gpg: ") + std::strerror(errno_for(start_error))};
  }
  process.h = started.hProcess;
  thread.h = started.hThread;
  return std::nullopt;
}

void gpg_process::state::start_reader(owned_handle& end, int source) {
  auto reader = std::make_unique<pipe_reader>();
  reader->box = box;
  reader->source = source;
  std::swap(reader->from.h, end.h);
  const HANDLE t = CreateThread(nullptr, 0, read_pipe, reader.get(), 0, nullptr);
  if (!t) {
    if (reader_error.empty()) reader_error = last_error_text("cannot read gpg's output");
    std::swap(reader->from.h, end.h);
    return;
  }
  reader.release();  // the thread's now
  readers.emplace_back(t);
}

void gpg_process::state::start_feeder() {
  feeder = std::thread([box = box, &slot = slot, to = input.mine.h] {
    for (;;) {
      box->put({4, {}});
      std::unique_lock<std::mutex> guard(slot.lock);
      slot.wake.wait(guard, [&] { return slot.ready || slot.stop; });
      if (slot.stop || slot.bytes.empty()) break;
      std::string_view left = slot.bytes;
      slot.ready = false;
      guard.unlock();
      bool written = true;
      while (!left.empty() && written) {
        DWORD put = 0;
        written = WriteFile(to, left.data(), static_cast<DWORD>(std::min<std::size_t>(left.size(), 1 << 20)), &put,
                            nullptr);
        left.remove_prefix(put);
      }
      // gpg stopped reading: what it has is all it gets.
      if (!written) break;
    }
    CloseHandle(to);
  });
  input.mine.h = nullptr;  // the feeder closes it
}

gpg_process::gpg_process() : s_(std::make_unique<state>()) {}
gpg_process::~gpg_process() = default;

step gpg_process::start(const std::string& program, const gpg_job& job) {
  state& s = *s_;
  s.feeding = job.input_fd < 0 && job.on_input;
  if (!s.status.open(false) || !s.command.open(true) || (job.output_fd < 0 && !s.output.open(false)) ||
      (s.feeding && !s.input.open(true)) || !s.errors.open(false)) {
    return start_failed("cannot make a pipe");
  }
  HANDLE child_in = nullptr, child_out = nullptr;
  if (step why = s.standard_handles(job, child_in, child_out)) return why;
  const HANDLE job_object = gpg_job_object();
  if (step why = s.create_suspended(program, job, child_in, child_out)) return why;
  if (!job_object || !AssignProcessToJobObject(job_object, s.process.h)) {
    TerminateProcess(s.process.h, 127);
    WaitForSingleObject(s.process.h, INFINITE);
    return start_failed("cannot tie gpg to this program");
  }
  ResumeThread(s.thread.h);
  // Only gpg holds the child ends now, so each pipe ends when gpg does.
  s.status.childs.reset();
  s.command.childs.reset();
  s.output.childs.reset();
  s.input.childs.reset();
  s.errors.childs.reset();
  s.stdin_copy.reset();
  s.stdout_copy.reset();
  s.null_device.reset();
  return std::nullopt;
}

bool gpg_process::answer(std::string_view line) {
  DWORD put = 0;
  const HANDLE to = s_->command.mine.h;
  return to && WriteFile(to, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) && put == line.size();
}

void gpg_process::give_up() { s_->command.mine.reset(); }

void gpg_process::pump(const gpg_job& job, gpg_session& session) {
  state& s = *s_;
  s.start_reader(s.status.mine, 0);
  s.start_reader(s.errors.mine, 1);
  if (s.output.mine.h) s.start_reader(s.output.mine, 2);
  // gpg cannot be heard: it goes, and the readers started see its end.
  if (!s.reader_error.empty()) TerminateProcess(s.process.h, 127);
  if (s.feeding) s.start_feeder();

  std::size_t open_sources = s.readers.size();
  auto silent_since = std::chrono::steady_clock::time_point::max();
  while (open_sources > 0) {
    std::optional<piece> next = s.box->take_within(look_again);
    if (!next) {
      if (WaitForSingleObject(s.process.h, 0) != WAIT_OBJECT_0) continue;
      const auto now = std::chrono::steady_clock::now();
      if (silent_since == std::chrono::steady_clock::time_point::max()) silent_since = now;
      if (now - silent_since >= silence_after_end) break;
      continue;
    }
    silent_since = std::chrono::steady_clock::time_point::max();
    piece& p = *next;
    switch (p.source) {
      case 0: session.status(p.bytes); break;
      case 1: session.log(p.bytes); break;
      case 2: session.output(p.bytes); break;
      case 3: --open_sources; break;
      case 4: {
        const std::string_view wanted = job.on_input();
        std::lock_guard<std::mutex> guard(s.slot.lock);
        s.slot.bytes = wanted;
        s.slot.ready = true;
        s.slot.wake.notify_one();
        break;
      }
    }
  }
}

gpg_end gpg_process::finish(gpg_session& session) {
  state& s = *s_;
  session.finish();
  s.command.mine.reset();
  WaitForSingleObject(s.process.h, INFINITE);
  for (owned_handle& t : s.readers) {
    // A reader still waiting on a silent pipe is woken where Windows can,
    // and left to end on its own where it cannot: it owns what it uses.
    if (WaitForSingleObject(t.h, 0) == WAIT_TIMEOUT) CancelSynchronousIo(t.h);
    WaitForSingleObject(t.h, 200);
  }
  if (s.feeder.joinable()) {
    {
      std::lock_guard<std::mutex> guard(s.slot.lock);
      s.slot.stop = true;
    }
    s.slot.wake.notify_one();
    // gpg has ended: a feeder still writing finds the pipe broken.
    s.feeder.join();
  }
  gpg_end end;
  end.started = s.reader_error.empty();
  end.error = s.reader_error;
  DWORD code = 0;
  if (!GetExitCodeProcess(s.process.h, &code)) {
    end.started = false;
    end.error = "gpg's end could not be learned";
    return end;
  }
  end.last_message = session.last_message();
  // An exception code (a crash, 0xC0000005) is no exit code gpg chose.
  end.exited = (code >> 30) != 3;
  end.value = static_cast<int>(code);
  return end;
}

/*
 * Starts a program on Windows with its input read from NUL and its output and error output each on
 * their own pipe, and wraps it as a ChildProcess. StartChild makes the pipes, builds a quoted
 * command line and starts the child in its own process group. It then hands the process handle and
 * the pipes' read ends to Win32Child, which owns them through Handle, reads the pipes, sends
 * Ctrl-Break, and waits for the child when destroyed.
 */
#include <windows.h>

#include "child_process.h"

namespace kaviro::cli {

namespace {

// Owns one HANDLE and closes it on Reset or destruction. Null and INVALID_HANDLE_VALUE both count
// as empty. out() lets a Win32 call fill the handle in place.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void Reset() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// UTF-8 to UTF-16 in two calls: the first measures, the second converts.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds
// blanks or quotes, backslashes doubled only before a quote.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // Falls back to "error N" when the system has no text; trailing line ends are removed.
  std::string message = text ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

class Win32Child final : public ChildProcess {
 public:
  Win32Child(HANDLE process, DWORD id, HANDLE out, HANDLE err)
      : process_(process), id_(id), out_(out), err_(err) {}
  // The parent never leaves a child unwaited for.
  ~Win32Child() override { Wait(); }

  // Returns the bytes read, 0 once the child has closed its end (broken pipe), -1 on any other
  // failure.
  long Read(Stream stream, char* buffer, std::size_t size) override {
    DWORD got = 0;
    const HANDLE pipe = stream == Stream::kOut ? out_.get() : err_.get();
    if (ReadFile(pipe, buffer, static_cast<DWORD>(size), &got, nullptr)) return got;
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }

  void Interrupt() override {
    // Ctrl-C cannot be sent to a process group, Ctrl-Break can.
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
  }

  int Wait() override {
    WaitForSingleObject(process_.get(), INFINITE);
    // 255 is returned if the exit code cannot be fetched.
    DWORD code = 255;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

 private:
  Handle process_;
  DWORD id_;
  Handle out_, err_;
};

}  // namespace

std::unique_ptr<ChildProcess> StartChild(const std::filesystem::path& program,
                                         const std::vector<std::string>& args, std::string* error) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Until released, all four ends close on any early return.
  Handle outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(outRead.out(), outWrite.out(), &inherit, 0) ||
      !CreatePipe(errRead.out(), errWrite.out(), &inherit, 0)) {
    *error = "cannot make a pipe: " + SystemMessage(GetLastError());
    return nullptr;
  }
  // Only the write ends go to the child; children are started one at a
  // time and these close right after, so no other child inherits them.
  SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  // Reading from NUL gives end of file at once.
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));

  std::wstring commandLine = Quote(program.wstring());
  for (const std::string& arg : args) commandLine += L" " + Quote(Wide(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = outWrite.get();
  startup.hStdError = errWrite.get();
  PROCESS_INFORMATION info{};
  // Its own process group, so that Ctrl-Break reaches this child alone.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
    *error = "cannot start '" + program.string() + "': " + SystemMessage(GetLastError());
    return nullptr;
  }
  // The thread handle is not needed.
  CloseHandle(info.hThread);
  // The read ends are released to Win32Child. The write ends close when this returns, so only the
  // child holds them, and Read sees a broken pipe once it exits.
  HANDLE out = outRead.get(), err = errRead.get();
  *outRead.out() = nullptr;
  *errRead.out() = nullptr;
  return std::make_unique<Win32Child>(info.hProcess, info.dwProcessId, out, err);
}

}  // namespace kaviro::cli

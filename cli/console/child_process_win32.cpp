#include <windows.h>

#include "console/child_process.h"
#include "platform/wide_text.h"
#include "platform/win32_error.h"
#include "platform/win32_handle.h"

namespace kaviro::cli {

namespace {

using win32::Handle;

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

class Win32Child final : public ChildProcess {
 public:
  Win32Child(HANDLE process, DWORD id, HANDLE output)
      : process_(process), id_(id), output_(output) {}
  // The parent never leaves a child unwaited for.
  ~Win32Child() override { Wait(); }

  long Read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    if (ReadFile(output_.get(), buffer, static_cast<DWORD>(size), &got, nullptr)) return got;
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }

  void Interrupt(kaviro::cli::Interrupt /*which*/) override {
    // Ctrl-C cannot be sent to a process group, Ctrl-Break can.
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
  }

  int Wait() override {
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

 private:
  Handle process_;
  DWORD id_;
  Handle output_;
};

}  // namespace

std::unique_ptr<ChildProcess> StartChild(const std::filesystem::path& program,
                                         const std::vector<std::string>& args, std::string* error) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle outputRead, outputWrite;
  if (!CreatePipe(outputRead.out(), outputWrite.out(), &inherit, 0)) {
    *error = win32::SystemMessage(GetLastError());
    return nullptr;
  }
  // Only the write end goes to the child; children are started one at a
  // time and it closes right after, so no other child inherits it.
  SetHandleInformation(outputRead.get(), HANDLE_FLAG_INHERIT, 0);
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));

  std::wstring commandLine = Quote(program.wstring());
  for (const std::string& arg : args) commandLine += L" " + Quote(WideFromUtf8(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = outputWrite.get();
  startup.hStdError = outputWrite.get();
  PROCESS_INFORMATION info{};
  // Its own process group, so that Ctrl-Break reaches this child alone.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
    *error = win32::SystemMessage(GetLastError());
    return nullptr;
  }
  Handle thread(info.hThread);  // not needed: closed at once
  return std::make_unique<Win32Child>(info.hProcess, info.dwProcessId, outputRead.Release());
}

}  // namespace kaviro::cli

// kaviro-uidriver: drives the running kaviro.exe from outside, for the UI
// tests. Runs in the same Wine prefix and desktop as the program.
//
//   kaviro-uidriver COMMAND ARGS...   one command
//   kaviro-uidriver                   commands from standard input, one a line
//
// Every command answers one line: "ok" and its result, or "error" and why.
// Texts go in and out as UTF-8; in answers a backslash, a line feed and a
// carriage return are written \\, \n and \r. Control ids are decimal; MS
// are timeouts in milliseconds. "The box" is the first visible #32770
// window that the dialog owns (message boxes, the open-file dialog).
//
//   desktop NAME          look at explorer's desktop NAME (before anything else)
//   wait-dialog MS        find the shown dialog "Kaviro" and its process
//   dialog-style          the dialog's style, extended style, class and caption
//   controls              every child in z order: id,class,style,exstyle,text;...
//   template EXE          the compiled DLGTEMPLATEEX of dialog 101 (Japanese)
//   manifest EXE          every manifest resource: id, language, text
//   get-text ID | set-text ID TEXT | click ID | check-state ID | enabled ID
//   disabled              the ids of the disabled children
//   spin-pos | set-spin N | progress-pos | progress-range
//   boxes                 how many boxes, and each one's text and caption
//   wait-box MS           the box's text and caption, once one is open
//   box-controls | box-set-text ID TEXT | dismiss-box [ID]
//   wait-status MS TEXT   until the status line is TEXT (TEXT* for a prefix)
//   watch MS TEXT         the statuses of a write (see below) until TEXT or a box
//   window-rect           the dialog's screen rectangle: x y width height
//   send-key VK | post-close | wait-exit MS | kill | sleep MS | quit
//   latency MS EVERY      once Write goes disabled (within MS), how long the
//                         dialog takes to answer WM_NULL, asked every EVERY
//                         ms until Write is enabled again: "samples N p50 A
//                         p99 B max C over50 K" (milliseconds)
//   process-stats         the program's handle count and working set (KiB)
#include <windows.h>
// after windows.h, whose types it uses
#include <commctrl.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace {

constexpr UINT kCallTimeoutMs = 5000;  // a dialog that stops answering
constexpr int kPollMs = 2;             // between looks at a changing dialog
constexpr int kBoxTextId = 0xFFFF;     // the text static of a message box

std::string Utf8(const std::wstring& text) { return kaviro::Utf8FromWide(text); }
std::wstring Wide(const std::string& text) { return kaviro::WideFromUtf8(text); }

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

void Answer(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
}

struct Failure {
  std::string why;
};

// What the driver holds across the commands of one session.
struct Session {
  HWND dialog = nullptr;
  HANDLE process = nullptr;  // the program's, for its exit code
};
Session session;

bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  DWORD_PTR value = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kCallTimeoutMs, &value))
    return false;
  *result = static_cast<LRESULT>(value);
  return true;
}

LRESULT SendOrFail(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  LRESULT result = 0;
  if (!Send(window, message, wParam, lParam, &result)) throw Failure{"the window did not answer"};
  return result;
}

std::wstring WindowText(HWND window) {
  wchar_t buffer[2048] = {};
  SendOrFail(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

HWND Dialog() {
  if (!session.dialog || !IsWindow(session.dialog)) throw Failure{"no dialog (wait-dialog first)"};
  return session.dialog;
}

int ParseInt(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') throw Failure{"not a number: " + text};
  return static_cast<int>(value);
}

HWND Control(const std::string& id) {
  if (id == "dialog") return Dialog();
  HWND control = GetDlgItem(Dialog(), ParseInt(id));
  if (!control) throw Failure{"no control " + id};
  return control;
}

// The message boxes that the dialog owns, in z order.
std::vector<HWND> Boxes() {
  struct Search {
    HWND owner;
    std::vector<HWND> found;
  } search{Dialog(), {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (window != s->owner && GetWindow(window, GW_OWNER) == s->owner &&
            ClassOf(window) == L"#32770" && IsWindowVisible(window))
          s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string BoxDescription(HWND box) {
  HWND text = GetDlgItem(box, kBoxTextId);
  return Escape(Utf8(text ? WindowText(text) : L"")) + "\t" + Escape(Utf8(WindowText(box)));
}

template <typename Check>
bool PollUntil(int timeoutMs, Check check) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (check()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(kPollMs);
  }
}

// The dialog's children in z order (the template order): id, class, style,
// extended style, text.
std::string Controls(HWND parent) {
  std::string out;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char line[128];
    std::snprintf(line, sizeof line, "%d,%s,0x%08lX,0x%08lX,",
                  static_cast<int>(static_cast<short>(GetDlgCtrlID(child))),
                  Utf8(ClassOf(child)).c_str(),
                  static_cast<unsigned long>(GetWindowLongW(child, GWL_STYLE)),
                  static_cast<unsigned long>(GetWindowLongW(child, GWL_EXSTYLE)));
    if (!out.empty()) out += ";";
    out += line + Escape(Utf8(WindowText(child)));
  }
  return out;
}

// Reads a 16-bit item of a resource template and moves on.
struct TemplateReader {
  const BYTE* at;
  const BYTE* end;
  WORD Word() {
    if (at + 2 > end) throw Failure{"template cut short"};
    WORD value;
    std::memcpy(&value, at, 2);
    at += 2;
    return value;
  }
  DWORD Dword() {
    const DWORD low = Word();
    return low | static_cast<DWORD>(Word()) << 16;
  }
  // sz_Or_Ord: a null word, 0xFFFF and an ordinal, or a terminated string.
  std::string NameOrOrdinal() {
    const WORD first = Word();
    if (first == 0) return "";
    if (first == 0xFFFF) return std::string("#").append(std::to_string(Word()));
    std::wstring text(1, static_cast<wchar_t>(first));
    for (WORD c = Word(); c != 0; c = Word()) text += static_cast<wchar_t>(c);
    return Utf8(text);
  }
  void AlignDword(const BYTE* base) {
    while ((at - base) % 4 != 0) ++at;
  }
};

// The compiled DLGTEMPLATEEX of IDD_MAIN (Japanese) in file, one line per
// item: the dialog first, then every control.
std::string DialogTemplate(const std::wstring& file) {
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) throw Failure{"cannot load " + Utf8(file)};
  HRSRC found = FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(101),
                                MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  if (!found) {
    FreeLibrary(module);
    throw Failure{"no Japanese dialog 101"};
  }
  const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  TemplateReader r{base, base + SizeofResource(module, found)};
  char line[256];
  std::string out;
  const WORD version = r.Word(), signature = r.Word();
  const DWORD help = r.Dword(), exStyle = r.Dword(), style = r.Dword();
  const WORD count = r.Word();
  const short x = r.Word(), y = r.Word(), cx = r.Word(), cy = r.Word();
  const std::string menu = r.NameOrOrdinal(), windowClass = r.NameOrOrdinal();
  const std::string title = r.NameOrOrdinal();
  std::snprintf(
      line, sizeof line,
      "dialog ver=%u sig=0x%04X help=%lu ex=0x%08lX style=0x%08lX items=%u rect=%d,%d,%d,%d "
      "menu=%s class=%s title=",
      version, signature, static_cast<unsigned long>(help), static_cast<unsigned long>(exStyle),
      static_cast<unsigned long>(style), count, x, y, cx, cy, menu.c_str(), windowClass.c_str());
  out += line + title;
  if (style & DS_SETFONT) {
    const WORD points = r.Word(), weight = r.Word();
    const BYTE italic = *r.at++, charset = *r.at++;
    std::snprintf(line, sizeof line, " font=%u,%u,%u,%u,", points, weight, italic, charset);
    out += line + r.NameOrOrdinal();
  }
  for (WORD i = 0; i < count; ++i) {
    r.AlignDword(base);
    const DWORD itemHelp = r.Dword(), itemEx = r.Dword(), itemStyle = r.Dword();
    const short ix = r.Word(), iy = r.Word(), icx = r.Word(), icy = r.Word();
    const int id = static_cast<int>(r.Dword());
    const std::string itemClass = r.NameOrOrdinal();
    const std::string text = r.NameOrOrdinal();
    const WORD extra = r.Word();
    r.at += extra;
    std::snprintf(line, sizeof line,
                  "\\ncontrol help=%lu ex=0x%08lX style=0x%08lX rect=%d,%d,%d,%d id=%d class=%s "
                  "text=",
                  static_cast<unsigned long>(itemHelp), static_cast<unsigned long>(itemEx),
                  static_cast<unsigned long>(itemStyle), ix, iy, icx, icy, id, itemClass.c_str());
    out += line + Escape(text);
  }
  FreeLibrary(module);
  return out;
}

// The manifests in file: "id lang" and the text of each.
std::string Manifests(const std::wstring& file) {
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) throw Failure{"cannot load " + Utf8(file)};
  struct Found {
    HMODULE module;
    std::string out;
  } found{module, {}};
  EnumResourceNamesW(
      module, RT_MANIFEST,
      [](HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR data) -> BOOL {
        auto* f = reinterpret_cast<Found*>(data);
        EnumResourceLanguagesW(
            m, type, name,
            [](HMODULE m, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR data) -> BOOL {
              auto* f = reinterpret_cast<Found*>(data);
              HRSRC r = FindResourceExW(m, type, name, language);
              const char* text = static_cast<const char*>(LockResource(LoadResource(m, r)));
              const std::string id =
                  IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name)) : "?";
              if (!f->out.empty()) f->out += "\\n";
              f->out += "manifest " + id + " lang=" + std::to_string(language) + " " +
                        Escape(std::string(text, SizeofResource(m, r)));
              return TRUE;
            },
            data);
        (void)f;
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&found));
  FreeLibrary(module);
  return found.out;
}

// The handles process pid holds, counted in the system's handle table.
DWORD HandlesOf(DWORD pid) {
  struct Entry {  // SYSTEM_HANDLE_TABLE_ENTRY_INFO
    USHORT process, creatorBackTraceIndex;
    UCHAR objectType, attributes;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
  std::vector<BYTE> table(1 << 16);
  ULONG size = 0;
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(kSystemHandleInformation, table.data(),
                                            static_cast<ULONG>(table.size()), &size)) ==
         static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
    table.resize(table.size() * 2);
  }
  if (status != 0) throw Failure{"no handle table"};
  ULONG count = 0;
  std::memcpy(&count, table.data(), sizeof count);
  const auto* entries = reinterpret_cast<const Entry*>(table.data() + sizeof(ULONG_PTR));
  DWORD mine = 0;
  for (ULONG i = 0; i < count; ++i) mine += entries[i].process == static_cast<USHORT>(pid);
  return mine;
}

// Keys go to the focused control, where IsDialogMessageW picks them up.
void PostKey(int key) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(Dialog(), nullptr);
  HWND target = GetGUIThreadInfo(thread, &info) && info.hwndFocus ? info.hwndFocus : Dialog();
  const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  PostMessageW(target, WM_KEYDOWN, key, 1 | scan << 16);
  PostMessageW(target, WM_KEYUP, key, 1 | scan << 16 | 3u << 30);
}

using Args = std::vector<std::string>;

std::string Run(const Args& a);

// The driver's commands, one function each; Run finds them in kCommands.
std::string DoDesktop(const Args& a) {
  // The program runs on explorer's desktop; the driver must look there.
  HDESK desktop = OpenDesktopW(Wide(a[1]).c_str(), 0, FALSE, GENERIC_ALL);
  if (!desktop || !SetThreadDesktop(desktop)) throw Failure{"cannot use desktop " + a[1]};
  return "";
}

std::string DoWaitDialog(const Args& a) {
  if (!PollUntil(ParseInt(a[1]), [] {
        // Shown only after WM_INITDIALOG: then every control is set up.
        session.dialog = FindWindowW(L"#32770", L"Kaviro");
        return session.dialog != nullptr && IsWindowVisible(session.dialog);
      }))
    throw Failure{"no dialog"};
  DWORD pid = 0;
  GetWindowThreadProcessId(session.dialog, &pid);
  if (session.process) CloseHandle(session.process);
  session.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  return "";
}

std::string DoDialogStyle(const Args&) {
  HWND d = Dialog();
  char line[128];
  std::snprintf(line, sizeof line, "0x%08lX 0x%08lX %s ",
                static_cast<unsigned long>(GetWindowLongW(d, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongW(d, GWL_EXSTYLE)),
                Utf8(ClassOf(d)).c_str());
  return line + Escape(Utf8(WindowText(d)));
}

std::string DoControls(const Args&) { return Controls(Dialog()); }

std::string DoBoxControls(const Args&) {
  std::vector<HWND> boxes = Boxes();
  if (boxes.empty()) throw Failure{"no box"};
  return Controls(boxes.front());
}

std::string DoTemplate(const Args& a) { return DialogTemplate(Wide(a[1])); }

std::string DoManifest(const Args& a) { return Manifests(Wide(a[1])); }

std::string DoGetText(const Args& a) { return Escape(Utf8(WindowText(Control(a[1])))); }

std::string DoSetText(const Args& a) {
  const std::wstring text = a.size() > 2 ? Wide(a[2]) : L"";
  SendOrFail(Control(a[1]), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return "";
}

std::string DoClick(const Args& a) {
  // Posted: a click that opens a modal box must not hold the driver.
  PostMessageW(Control(a[1]), BM_CLICK, 0, 0);
  return "";
}

std::string DoCheckState(const Args& a) {
  return std::to_string(SendOrFail(Control(a[1]), BM_GETCHECK));
}

std::string DoEnabled(const Args& a) { return IsWindowEnabled(Control(a[1])) ? "1" : "0"; }

std::string DoDisabled(const Args&) {
  // the ids of the disabled children, in z order
  std::string out;
  for (HWND w = GetWindow(Dialog(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (IsWindowEnabled(w)) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(static_cast<short>(GetDlgCtrlID(w)));
  }
  return out;
}

std::string DoSpinPos(const Args&) {
  return std::to_string(SendOrFail(Control("1011"), UDM_GETPOS));
}

std::string DoSetSpin(const Args& a) {
  SendOrFail(Control("1011"), UDM_SETPOS, 0, ParseInt(a[1]));
  return "";
}

std::string DoProgressPos(const Args&) {
  return std::to_string(SendOrFail(Control("1004"), PBM_GETPOS));
}

std::string DoProgressRange(const Args&) {
  // No PBRANGE: a pointer does not cross into the program's process.
  return std::to_string(SendOrFail(Control("1004"), PBM_GETRANGE, TRUE)) + " " +
         std::to_string(SendOrFail(Control("1004"), PBM_GETRANGE, FALSE));
}

std::string DoBoxes(const Args&) {
  std::string out = std::to_string(Boxes().size());
  for (HWND box : Boxes()) out.append("\t").append(BoxDescription(box));
  return out;
}

std::string DoWaitBox(const Args& a) {
  std::vector<HWND> boxes;
  if (!PollUntil(ParseInt(a[1]), [&] { return !(boxes = Boxes()).empty(); }))
    throw Failure{"no box"};
  return BoxDescription(boxes.front());
}

std::string DoBoxSetText(const Args& a) {
  std::vector<HWND> boxes = Boxes();
  if (boxes.empty()) throw Failure{"no box"};
  HWND item = GetDlgItem(boxes.front(), ParseInt(a[1]));
  if (!item) throw Failure{"the box has no item " + a[1]};
  const std::wstring text = Wide(a[2]);
  SendOrFail(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return "";
}

std::string DoWindowRect(const Args&) {
  RECT r = {};
  GetWindowRect(Dialog(), &r);
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
}

std::string DoKill(const Args&) {
  if (session.process) TerminateProcess(session.process, 255);
  return "";
}

std::string DoDismissBox(const Args& a) {
  std::vector<HWND> boxes = Boxes();
  if (boxes.empty()) throw Failure{"no box"};
  HWND box = boxes.front();
  const int id = a.size() > 1 ? ParseInt(a[1]) : IDOK;
  HWND ok = GetDlgItem(box, id);
  if (!ok && a.size() == 1) ok = GetDlgItem(box, IDCANCEL);
  if (!ok) throw Failure{"the box has no OK button"};
  PostMessageW(ok, BM_CLICK, 0, 0);
  if (!PollUntil(kCallTimeoutMs, [&] { return !IsWindow(box) || !IsWindowVisible(box); }))
    throw Failure{"the box stays"};
  return "";
}

std::string DoWaitStatus(const Args& a) {
  // TEXT, or with a final '*' any status that begins with TEXT.
  std::wstring want = Wide(a[2]);
  const bool prefix = !want.empty() && want.back() == L'*';
  if (prefix) want.pop_back();
  std::wstring seen;
  if (!PollUntil(ParseInt(a[1]), [&] {
        seen = WindowText(Control("1003"));
        return prefix ? seen.rfind(want, 0) == 0 : seen == want;
      }))
    throw Failure{"status is " + Escape(Utf8(seen))};
  return "";
}

std::string DoWatch(const Args& a) {
  // Follows a write from the moment Write goes disabled: every status
  // text seen, each with the controls disabled at that moment, until the
  // status equals the given text with Write enabled again, or a box opens.
  const std::wstring until = Wide(a[2]);
  HWND status = Control("1003"), write = Control("1005");
  std::wstring last;
  std::string out;
  bool started = false, first = true;
  const bool ended = PollUntil(ParseInt(a[1]), [&] {
    const bool boxOpen = !Boxes().empty();
    started = started || !IsWindowEnabled(write) || boxOpen;
    if (!started) return false;
    const std::wstring text = WindowText(status);
    if (first || text != last) {
      if (!first) out += "\t";
      out += Escape(Utf8(text)) + "|" + Run({"disabled"});
      last = text;
      first = false;
    }
    return boxOpen || (text == until && IsWindowEnabled(write));
  });
  if (!ended) throw Failure{"no end: " + out};
  return out;
}

std::string DoPostClose(const Args&) {
  PostMessageW(Dialog(), WM_CLOSE, 0, 0);
  return "";
}

std::string DoSendKey(const Args& a) {
  PostKey(ParseInt(a[1]));
  return "";
}

std::string DoWaitExit(const Args& a) {
  // The program's own exit code.
  if (!session.process) throw Failure{"no program (wait-dialog first)"};
  if (WaitForSingleObject(session.process, ParseInt(a[1])) != WAIT_OBJECT_0)
    throw Failure{"still running"};
  DWORD code = 0;
  GetExitCodeProcess(session.process, &code);
  return std::to_string(code);
}

std::string DoLatency(const Args& a) {
  const int within = ParseInt(a[1]), every = ParseInt(a[2]);
  HWND dialog = Dialog(), write = Control("1005");
  if (!PollUntil(within, [&] { return !IsWindowEnabled(write); })) {
    throw Failure{"no write started"};
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> ms;
  const ULONGLONG deadline = GetTickCount64() + within;
  while (!IsWindowEnabled(write) && GetTickCount64() < deadline) {
    DWORD_PTR ignored = 0;
    QueryPerformanceCounter(&start);
    if (!SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, kCallTimeoutMs, &ignored)) {
      throw Failure{"the dialog did not answer within 5 s"};
    }
    QueryPerformanceCounter(&end);
    ms.push_back(1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                 static_cast<double>(frequency.QuadPart));
    Sleep(every);
  }
  if (ms.empty()) throw Failure{"no sample"};
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
  char line[160];
  std::snprintf(
      line, sizeof line, "samples %zu p50 %.3f p99 %.3f max %.3f over50 %ld", ms.size(), at(0.5),
      at(0.99), ms.back(),
      static_cast<long>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 50; })));
  return line;
}

std::string DoProcessStats(const Args&) {
  DWORD pid = 0;
  GetWindowThreadProcessId(Dialog(), &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) throw Failure{"cannot open the program's process"};
  DWORD handles = 0;
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  const bool ok = GetProcessHandleCount(process, &handles) &&
                  GetProcessMemoryInfo(process, &memory, sizeof memory);
  CloseHandle(process);
  if (!ok) throw Failure{"no process statistics"};
  if (handles == 0) handles = HandlesOf(pid);  // Wine answers 0 for the count
  return "handles " + std::to_string(handles) + " ws " +
         std::to_string(memory.WorkingSetSize / 1024);
}

std::string DoSleep(const Args& a) {
  Sleep(ParseInt(a[1]));
  return "";
}

struct Command {
  const char* name;
  std::size_t arguments;  // at least this many after the name
  std::string (*run)(const Args&);
};

const Command kCommands[] = {
    {"desktop", 1, DoDesktop},
    {"wait-dialog", 1, DoWaitDialog},
    {"dialog-style", 0, DoDialogStyle},
    {"controls", 0, DoControls},
    {"box-controls", 0, DoBoxControls},
    {"template", 1, DoTemplate},
    {"manifest", 1, DoManifest},
    {"get-text", 1, DoGetText},
    {"set-text", 1, DoSetText},
    {"click", 1, DoClick},
    {"check-state", 1, DoCheckState},
    {"enabled", 1, DoEnabled},
    {"disabled", 0, DoDisabled},
    {"spin-pos", 0, DoSpinPos},
    {"set-spin", 1, DoSetSpin},
    {"progress-pos", 0, DoProgressPos},
    {"progress-range", 0, DoProgressRange},
    {"boxes", 0, DoBoxes},
    {"wait-box", 1, DoWaitBox},
    {"box-set-text", 2, DoBoxSetText},
    {"window-rect", 0, DoWindowRect},
    {"kill", 0, DoKill},
    {"dismiss-box", 0, DoDismissBox},
    {"wait-status", 2, DoWaitStatus},
    {"watch", 2, DoWatch},
    {"post-close", 0, DoPostClose},
    {"send-key", 1, DoSendKey},
    {"wait-exit", 1, DoWaitExit},
    {"latency", 2, DoLatency},
    {"process-stats", 0, DoProcessStats},
    {"sleep", 1, DoSleep},
};

std::string Run(const Args& a) {
  for (const Command& command : kCommands) {
    if (a[0] != command.name) continue;
    if (a.size() < command.arguments + 1) throw Failure{a[0] + ": missing argument"};
    return command.run(a);
  }
  throw Failure{"unknown command " + a[0]};
}

// One line: the command and its arguments split at blanks; the text of
// set-text, wait-status and watch is the rest of the line, blanks and all.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const bool text = words.size() == 2 && (words[0] == "set-text" || words[0] == "wait-status" ||
                                            words[0] == "watch" || words[0] == "box-set-text");
    const size_t end = text ? std::string::npos : line.find(' ', at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? line.size() : end + 1;
  }
  return words;
}

void RunLine(const std::vector<std::string>& words) {
  if (words.empty()) return;
  try {
    const std::string result = Run(words);
    Answer(result.empty() ? "ok" : "ok " + result);
  } catch (const Failure& failure) {
    Answer("error " + failure.why);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.push_back(Utf8(argv[i]));
    RunLine(words);
    return 0;
  }
  std::string pending;
  char buffer[4096];
  DWORD count = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    pending.append(buffer, count);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit") return 0;
      RunLine(Split(line));
    }
  }
  return 0;
}

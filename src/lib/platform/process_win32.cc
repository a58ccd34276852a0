#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>

#include "base/win32_util.h"
#include "platform/process.h"
#include "platform/running_programs.h"
#include "platform/win_cmdline.h"

namespace platform {
namespace {

using base::win32::UniqueHandle;
using base::win32::Widen;
using base::win32::WinError;

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool IsFile(const std::wstring& path) {
  DWORD attr = ::GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring GetEnv(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = ::GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

// The extensions to try for `name`, in PATHEXT's order. Only programs are
// run: .bat and .cmd files would need cmd.exe, which reads the command line
// by rules of its own that no quoting of arbitrary words can satisfy.
std::vector<std::wstring> Extensions(const std::wstring& name) {
  const std::wstring lower = Lower(name);
  auto ends_with = [&](const wchar_t* ext) { return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0; };
  if (ends_with(L".exe") || ends_with(L".com")) return {L""};
  std::vector<std::wstring> exts;
  std::wstring pathext = Lower(GetEnv(L"PATHEXT"));
  if (pathext.empty()) pathext = L".com;.exe";
  size_t pos = 0;
  while (pos <= pathext.size()) {
    size_t end = pathext.find(L';', pos);
    if (end == std::wstring::npos) end = pathext.size();
    std::wstring ext = pathext.substr(pos, end - pos);
    if ((ext == L".com" || ext == L".exe") && std::find(exts.begin(), exts.end(), ext) == exts.end())
      exts.push_back(ext);
    pos = end + 1;
  }
  if (exts.empty()) exts = {L".com", L".exe"};
  return exts;
}

// Finds `program` the way the conventions of this tool ask: in the folders of
// PATH, in order. Unlike CreateProcess's own search, the current folder and
// the program's folder are not searched first, so that a planted
// "ping.exe" in the folder where the user runs the tool is never started.
std::optional<std::wstring> FindProgram(const std::string& program) {
  const std::wstring name = Widen(program);
  const std::vector<std::wstring> exts = Extensions(name);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    for (const std::wstring& ext : exts)
      if (IsFile(name + ext)) return name + ext;
    return std::nullopt;
  }
  const std::wstring path = GetEnv(L"PATH");
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find(L';', pos);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
    for (const std::wstring& ext : exts)
      if (IsFile(dir + name + ext)) return dir + name + ext;
  }
  return std::nullopt;
}

// A job that ends every child with this process: a command still running
// when the watchdog or Ctrl-C ends the run must not outlive it (on Windows it
// does not share the interrupt, see below).
HANDLE ChildJob() {
  static HANDLE job = [] {
    HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
    if (j != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
      info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      ::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    return j;  // lives as long as the process
  }();
  return job;
}

// The attribute list that limits what the child inherits to `handles`.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

base::Error StartError(const std::string& program, DWORD code) {
  return WinError("cannot start \"" + program + "\"", code);
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args) {
  ProcessResult r;
  std::optional<std::wstring> path = FindProgram(program);
  if (!path) {
    r.err = base::Error::New("cannot start \"" + program + "\": executable file not found in %PATH%");
    return r;
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE rd = nullptr;
  HANDLE wr = nullptr;
  if (!::CreatePipe(&rd, &wr, &inherit, 0)) {
    r.err = StartError(program, ::GetLastError());
    return r;
  }
  UniqueHandle read_end(rd);
  UniqueHandle write_end(wr);
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  UniqueHandle null_in(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_in.valid()) {
    r.err = StartError(program, ::GetLastError());
    return r;
  }

  // Standard output and standard error are the same pipe, so the bytes keep
  // the order in which the program wrote them. Only these two handles are
  // inherited, so that no other handle of this process (a socket, another
  // pipe) keeps the pipe open or leaks into the child.
  InheritList inherit_list({null_in.get(), write_end.get()});
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = write_end.get();
  si.StartupInfo.hStdError = write_end.get();
  si.lpAttributeList = inherit_list.get();

  // CREATE_NO_WINDOW gives the command a console of its own, unseen, with
  // the system's default code page: it prints in that code page (GBK on a
  // Chinese Windows), which is what the report's decoding expects, whatever
  // code page this program set on the user's console for its own output.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (si.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  std::wstring cmdline = Widen(WindowsCommandLine(program, args));
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(path->c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo,
                        &pi)) {
    r.err = StartError(program, ::GetLastError());
    return r;
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  write_end.reset();  // the child holds the only write end now
  null_in.reset();
  if (HANDLE job = ChildJob(); job != nullptr) ::AssignProcessToJobObject(job, process.get());
  // A run that ends early ends the program at once (the job would only do so
  // when this process is gone).
  RunningProgram running([h = process.get()] { ::TerminateProcess(h, 1); });
  ::ResumeThread(thread.get());
  thread.reset();

  char chunk[64 * 1024];
  base::Error read_err;
  for (;;) {
    DWORD n = 0;
    if (::ReadFile(read_end.get(), chunk, sizeof chunk, &n, nullptr)) {
      r.output.append(chunk, n);
      continue;
    }
    DWORD e = ::GetLastError();
    if (e != ERROR_BROKEN_PIPE) read_err = WinError("read output", e);
    break;  // every writer has closed the pipe
  }
  read_end.reset();

  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    r.err = WinError("wait", ::GetLastError());
    return r;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    r.err = WinError("wait", ::GetLastError());
    return r;
  }
  if (code != 0) {
    r.err = base::Error::New("exit status " + std::to_string(code));
  } else {
    r.err = read_err;
  }
  return r;
}

}  // namespace platform

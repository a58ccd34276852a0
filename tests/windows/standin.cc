// A stand-in for a Windows console command (tracert, nslookup, ...), for the
// tests of the Windows build. Copied under the command's name into a folder
// of its own, it
//  - appends its arguments, split from its command line by the rules that
//    Windows programs share (CommandLineToArgvW), to NAME.args beside
//    itself: one JSON array of UTF-8 strings per run;
//  - then follows NAME.script beside itself, when there is one, line by line:
//      out HEX    write these bytes to standard output
//      err HEX    write these bytes to standard error
//      args       write the JSON array of its arguments to standard output
//      sleep MS   wait
//      exit N     end with exit code N
//    and ends with exit code 0 at the end of the script.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (unsigned char c : items[i]) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  return out + "]";
}

void WriteAll(HANDLE h, const std::string& bytes) {
  DWORD n = 0;
  if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ReadFileText(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(h);
  return text;
}

void AppendFile(const std::wstring& path, const std::string& line) {
  // Copies of one command run side by side (three pings): each appends its
  // line whole, none is turned away by another's open handle.
  HANDLE h =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  WriteAll(h, line);
  CloseHandle(h);
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, len);
  size_t sep = path.find_last_of(L"\\/");
  std::wstring dir = path.substr(0, sep + 1);
  std::wstring name = path.substr(sep + 1);
  if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) name.resize(name.size() - 4);

  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(wargv[i]));
  const std::string json = JsonArray(args);
  AppendFile(dir + name + L".args", json + "\n");

  const std::string script = ReadFileText(dir + name + L".script");
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  size_t pos = 0;
  while (pos < script.size()) {
    size_t nl = script.find('\n', pos);
    std::string line = script.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? script.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t blank = line.find(' ');
    std::string verb = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (verb == "out") {
      WriteAll(out, FromHex(rest));
    } else if (verb == "err") {
      WriteAll(err, FromHex(rest));
    } else if (verb == "args") {
      WriteAll(out, json);
    } else if (verb == "sleep") {
      Sleep(static_cast<DWORD>(std::stoul(rest)));
    } else if (verb == "exit") {
      ExitProcess(static_cast<UINT>(std::stoul(rest)));
    }
  }
  return 0;
}

/*
 * Drives the view tool from its arguments. Main checks them and sends a folder to Folder and
 * anything else to OneFile. Each of these reads a twin with ReadWhole, parses it with ReadTwin,
 * draws ReportPage and writes it with WritePage, which leaves alone a file that already holds the
 * same bytes. Folder also keeps a FolderRow per twin and writes the index last, from the sorted
 * rows. Errors are collected in an Outcome as text and a status rather than printed, and one
 * string buffer is reused for every read and comparison.
 */
#include "view/view_main.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/error.h"
#include "platform/output_file.h"
#include "report/twin_reader.h"
#include "view/folder_page.h"
#include "view/report_page.h"

namespace view {
namespace {

namespace fs = std::filesystem;

// Pages are drawn again from their twins at any time, so a write does not
// wait for the disk: a flush per page cost 5 ms each, 50 s for a folder of
// 10,000 reports (bench/README.md). The replacement stays atomic.
constexpr platform::Durability kPages = platform::Durability::kCached;

constexpr std::string_view kUsage =
    "usage: korvanix-view FILE.json\n"
    "       korvanix-view DIR\n"
    "\n"
    "Draws the reports of korvanix as pages for a browser.\n"
    "  FILE.json  writes the report's page FILE.html beside the twin and prints its path\n"
    "  DIR        writes the page of every korvanix.result.*.json in DIR beside it, and\n"
    "             DIR/index.html (all reports, counted by provider and region);\n"
    "             prints the index's path\n"
    "  -h         prints this text\n"
    "\n"
    "Exit status: 0 when the pages are written; 2 for a bad command line, a FILE that is\n"
    "missing, does not decode or is not a report, or a DIR without any report; 1 when a\n"
    "page cannot be written.\n";

// The path as the file system reads it: the words are UTF-8 on every platform.
fs::path FsPath(std::string_view p) { return fs::path(std::u8string(p.begin(), p.end())); }

// Converting through the UTF-8 form lets names from the directory listing be compared with the
// UTF-8 prefix and suffix on every platform.
std::string FromFs(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Reads the whole file into `out` (reusing its room).
base::Error ReadWhole(const std::string& path, std::string& out) {
  // errno is cleared so a failed open reports its own cause. A failure that sets no errno gets the
  // plain message.
  errno = 0;
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return errno != 0 ? base::ErrnoError("cannot read", errno) : base::Error::New("cannot read");
  // The size comes from seeking to the end. tellg gives -1 when the stream cannot tell, and that
  // is taken as a read failure.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) return base::Error::New("cannot read");
  out.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(out.data(), size)) return base::Error::New("cannot read (read failed)");
  // After a full read, gcount equals size. For an empty file nothing is read, gcount is 0, and the
  // size 0 is kept.
  out.resize(static_cast<size_t>(in.gcount() > 0 ? in.gcount() : size));
  return {};
}

// Writes a page unless the file already holds exactly that page: a folder
// drawn again (a few new reports among many) then costs reads only, and the
// file system is spared replacing thousands of files with themselves.
base::Error WritePage(const std::string& path, std::string_view page, std::string& scratch) {
  std::error_code ec;
  const auto size = fs::file_size(FsPath(path), ec);
  // The size is compared first, so a page of another length costs no read. A failed read or
  // differing bytes fall through to the atomic write. scratch's earlier contents are overwritten.
  if (!ec && size == page.size() && ReadWhole(path, scratch).ok() && scratch == page) return {};
  return platform::WriteFileAtomic(path, page, kPages);
}

void Complain(Outcome& o, std::string_view file, std::string_view why) {
  // One line per complaint in the form "program: file: why". Lines are appended, so several can
  // pile up.
  o.err.append(kProgram).append(": ").append(file).append(": ").append(why).append("\n");
}

// Status 2 for a file that cannot be read or is not a twin, and 1 when the page cannot be written.
// On success, out holds the page's path.
Outcome OneFile(const std::string& path) {
  Outcome o;
  std::string text;
  if (base::Error e = ReadWhole(path, text); e.failed()) {
    Complain(o, path, e.message());
    o.status = 2;
    return o;
  }
  base::Result<report::Twin> twin = report::ReadTwin(text);
  if (!twin.ok()) {
    Complain(o, path, twin.error().message());
    o.status = 2;
    return o;
  }
  const std::string page = PagePathFor(path);
  // text has already been parsed, so it is handed over as WritePage's scratch buffer.
  if (base::Error e = WritePage(page, ReportPage(*twin), text); e.failed()) {
    Complain(o, page, e.message());
    o.status = 1;
    return o;
  }
  o.out = page + "\n";
  return o;
}

Outcome Folder(const std::string& dir, bool windows) {
  Outcome o;
  std::vector<std::string> names;
  std::error_code ec;
  // increment(ec) reports a listing error through ec instead of throwing. The loop stops on the
  // first one, and it is checked after the loop.
  for (fs::directory_iterator it(FsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = FromFs(it->path().filename());
    // The name test runs first, so only matching names cost a file-type query. An entry whose type
    // cannot be read is skipped.
    if (!IsTwinName(name)) continue;
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    names.push_back(std::move(name));
  }
  if (ec) {
    Complain(o, dir, "cannot list the folder: " + ec.message());
    o.status = 2;
    return o;
  }
  if (names.empty()) {
    Complain(o, dir, "no report in this folder (no korvanix.result.*.json)");
    o.status = 2;
    return o;
  }
  // Sorted names make the processing order, and so the order of ties in the later stable sort,
  // independent of the listing order.
  std::sort(names.begin(), names.end());
  // One twin at a time: only its row stays, so memory follows the largest
  // twin, not the folder.
  std::vector<FolderRow> rows;
  rows.reserve(names.size());
  std::string text;
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name, windows);
    if (base::Error e = ReadWhole(path, text); e.failed()) {
      // A twin that cannot be read or parsed becomes a broken row and does not stop the folder.
      // Only a failed page write does.
      rows.push_back(BrokenRow(name, e.message()));
      continue;
    }
    base::Result<report::Twin> twin = report::ReadTwin(text);
    if (!twin.ok()) {
      rows.push_back(BrokenRow(name, twin.error().message()));
      continue;
    }
    // page_name stays relative to dir so the index can link to it. page is the path it is written
    // to.
    const std::string page_name = PagePathFor(name);
    const std::string page = JoinPath(dir, page_name, windows);
    if (base::Error e = WritePage(page, ReportPage(*twin), text); e.failed()) {
      Complain(o, page, e.message());
      o.status = 1;
      return o;
    }
    rows.push_back(Summarize(*twin, name, page_name));
  }
  // Newest first; twins without a time, then broken ones, at the end.
  std::stable_sort(rows.begin(), rows.end(), [](const FolderRow& a, const FolderRow& b) {
    // A broken row sorts after every sound one. A missing start time counts as INT64_MIN, which
    // places it last among the sound rows. stable_sort keeps name order among equal times.
    if (a.broken != b.broken) return b.broken;
    const int64_t ta = a.started_ms.value_or(INT64_MIN), tb = b.started_ms.value_or(INT64_MIN);
    return ta > tb;
  });
  const std::string index = JoinPath(dir, "index.html", windows);
  if (base::Error e = WritePage(index, FolderPage(rows, dir), text); e.failed()) {
    Complain(o, index, e.message());
    o.status = 1;
    return o;
  }
  o.out = index + "\n";
  return o;
}

}  // namespace

std::string_view Usage() { return kUsage; }

std::string PagePathFor(std::string_view path) {
  constexpr std::string_view kJson = ".json";
  // Only a name longer than ".json" loses that suffix, so ".json" alone becomes ".json.html". The
  // rest of the path is kept as given.
  if (path.size() > kJson.size() && path.substr(path.size() - kJson.size()) == kJson) {
    return std::string(path.substr(0, path.size() - kJson.size())) + ".html";
  }
  return std::string(path) + ".html";
}

std::string JoinPath(std::string_view dir, std::string_view name, bool windows) {
  std::string out(dir);
  if (out.empty()) return std::string(name);
  const char last = out.back();
  // "C:" names the drive's current folder: "C:index.html" is in it.
  if (last == '/' || (windows && (last == '\\' || last == ':'))) return out + std::string(name);
  // A Windows dir written only with '/', like "Z:/tmp/reports", keeps '/'. One with any '\\', or
  // with no separator at all, gets '\\'.
  const bool slash = windows && out.find('/') != std::string::npos && out.find('\\') == std::string::npos;
  out.push_back(windows && !slash ? '\\' : '/');
  return out + std::string(name);
}

bool IsTwinName(std::string_view name) {
  constexpr std::string_view kPrefix = "korvanix.result.", kSuffix = ".json";
  // The length test demands at least one character between the prefix and the suffix, so a name
  // with nothing in between is refused.
  return name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

Outcome Main(std::span<const std::string> args, bool windows_paths) {
  Outcome o;
  // Help is looked for in every argument before anything else is checked, so -h wins even next to
  // other arguments.
  for (const std::string& a : args) {
    if (a == "-h" || a == "-help" || a == "--help") {
      o.out = std::string(kUsage);
      return o;
    }
  }
  // A lone "-" passes as a path, because only arguments longer than one character that start with
  // '-' count as options.
  if (args.size() != 1 || args[0].empty() || (args[0].size() > 1 && args[0][0] == '-')) {
    if (args.empty()) {
      o.err.append(kProgram).append(": name a report (FILE.json) or a folder of reports (DIR)\n");
    } else if (args.size() > 1) {
      o.err.append(kProgram).append(": one FILE.json or DIR, not ").append(std::to_string(args.size())).append("\n");
    } else {
      o.err.append(kProgram).append(": unknown option ").append(args[0]).append("\n");
    }
    o.err.append(kUsage);
    o.status = 2;
    return o;
  }
  const std::string& path = args[0];
  std::error_code ec;
  // Anything that is not a directory, a missing path included, goes to OneFile, which reports the
  // read error with status 2.
  if (fs::is_directory(FsPath(path), ec)) return Folder(path, windows_paths);
  return OneFile(path);
}

}  // namespace view

// What one run found, as plain values: the base information, every command,
// fetch and upload in the order they were made, and how the run ended.
//
// The probes fill a Record through record::Recorder (which owns the lock);
// the text report, the JSON twin and any later judgement of a run are pure
// functions of a Record. Secrets are already masked here, exactly as the text
// shows them: nothing that reads a Record can leak one.
//
// A finding is recorded as soon as it starts and completed in place, so a
// Record taken in the middle of a run (time limit, interrupt) holds the
// finding in flight with what was known at that moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record/section.h"

namespace record {

using Time = std::chrono::system_clock::time_point;

// The error of an echo service's answer whose page holds no address (a
// page in the service's place, such as a network's login page).
inline constexpr std::string_view kNoValueInPage = "Cannot found ip in return page";

// An answer of an echo service: the value, or why there is none.
struct Answer {
  std::string value;
  std::string error;  // set when the question failed; `value` is then empty
};

struct BaseInfo {
  std::string test_url;  // -s, password masked; empty when none was given
  std::optional<Answer> local_addr;
  std::optional<Answer> dns_resolver;
  std::optional<std::string> os;            // "linux_amd64"
  std::optional<std::string> command_line;  // secrets masked
  std::vector<std::string> proxies;         // proxy settings in force, passwords masked
};

// One diagnostic command (ping, traceroute, dig, ...).
struct Command {
  Section section = Section::kPing;  // the tool whose output it holds
  std::string program;
  std::vector<std::string> args;
  Time started{};
  Time ended{};
  bool done = false;
  // The exit status when the program ran to its end.
  std::optional<int> exit_status;
  // Why the command failed: it could not start, or "exit status N". Empty
  // when it succeeded or is still running.
  std::string error;
  std::string raw_output;  // standard output and error together, as written
  std::string output;      // raw_output decoded to UTF-8
  // The address family the command was held to ("ipv4", "ipv6": ping -4 and
  // ping -6 of a host with both); empty when the command chose.
  std::string family;
};

struct Header {
  std::string name;
  std::string value;  // the values joined by "; ", or the mask for a secret
};

// Phase times of an exchange, each from its start, in microseconds.
struct Timings {
  int64_t name_lookup_us = 0;
  int64_t connect_us = 0;
  int64_t tls_handshake_us = 0;  // 0 for plain http
  int64_t start_transfer_us = 0;
  int64_t total_us = 0;
};

// The server certificate and session of an https exchange.
struct Tls {
  std::string version;  // "TLSv1.3"
  std::string cipher;
  std::string cert_subject;
  std::string cert_issuer;
  std::optional<Time> cert_expiry;
};

// The connection the final response came over.
struct Peer {
  std::string ip;  // the address actually connected to
  int port = 0;
  std::string http_version;  // "1.1"
  int64_t redirects = 0;     // redirects followed
  std::optional<Tls> tls;
};

struct Response {
  int status_code = 0;
  std::string status;  // "200 OK" as sent
  std::vector<Header> headers;
  int64_t content_length = -1;  // as declared; -1 when unknown
};

// A redirect followed on the way to the final response.
struct Redirect {
  std::string status;    // "302 Found", made safe
  std::string location;  // the target, made safe, password masked
};

// One GET of the download probe.
struct Fetch {
  Section section = Section::kGeneralDownload;
  std::string from;   // the -from address of kDownloadFrom, kRangeDownloadFrom
  std::string url;    // as requested, password masked
  std::string host_override;
  bool https = false;
  std::vector<Header> request_headers;  // as listed, secrets masked
  // The request could not even be made (the URL does not parse).
  std::string request_error;
  Time started{};
  Time ended{};
  std::vector<Redirect> redirects;   // in the order followed
  std::optional<Response> response;  // once the status and headers arrived
  // Body bytes after inflating, and as they came over the wire (0: not
  // counted); both follow the body as it arrives.
  int64_t body_bytes = 0;
  int64_t wire_bytes = 0;
  bool done = false;
  // Set when the exchange failed: before a response (`response` empty) or
  // while reading its body (the figures below then tell what did arrive).
  std::string error;
  // Known once `done` with a response:
  int64_t time_to_header_ms = 0;
  Timings timings;
  std::optional<Peer> peer;
  std::string save_error;  // the body could not be kept in the -o file
  // Where a failed exchange broke down, empty when it did not fail before
  // the response: "name_lookup" (the name did not resolve),
  // "name_lookup_timeout" (the resolver did not answer in time), "refused"
  // (the address refused the connection), "connect_timeout" (no answer to
  // the connection attempts in time), "connect" (any other connect failure:
  // unreachable), "tls", "timeout" (connected, no response in time),
  // "redirect_loop" (more redirects than allowed) or "other".
  std::string failure;
  // The certificate check's code (OpenSSL's X509_V_*) when the TLS
  // handshake failed on it; 0 otherwise.
  long tls_verify_result = 0;
  // The address the connection went to in place of the URL's host (-from);
  // empty when the URL's host was used.
  std::string aimed_at;
  // The address family the fetch was held to ("ipv4", "ipv6": the
  // comparison of a host with both); empty when the transport chose.
  std::string family;
  // Set when the fetch was stopped at the comparison's bound (4 MiB or
  // 20 s) before its body ended: the milliseconds from the start of the
  // exchange. Its figures are those of the bytes read by then.
  std::optional<int64_t> stopped_at_bound_ms;
  // Latency under load, for the fetches that measure it: medians of the TCP
  // connect time to the node the body came from, before the request (idle)
  // and while the body arrived (loaded), in milliseconds. Empty when not
  // measured or when no connect answered.
  std::optional<double> latency_idle_ms;
  std::optional<double> latency_loaded_ms;
  // A fetch that failed before any response: the address and port it last
  // tried to reach ("198.51.100.10:443", "[2001:db8::1]:80"), as libcurl
  // tells it; empty when no connection was tried (the name did not resolve).
  std::string tried_address;
  // The first 4 KiB of the final response's body when its type is
  // text/html (a login page in the place of a file), as received: raw
  // server bytes, made safe by whoever shows them.
  std::string body_head;
};

// One stored chunk of a resumable upload.
struct Chunk {
  int block = 0;
  int64_t block_offset = 0;  // bytes of the block stored, from the reply
  int64_t at_ms = 0;         // since the upload started
};

struct Upload {
  enum class Mode { kForm, kResumable };
  Mode mode = Mode::kForm;
  std::string title;   // "UP TO host"
  std::string target;  // the host as given
  std::string url;     // the upload base URL
  std::string key;
  int64_t size = 0;
  Time started{};
  Time ended{};
  bool done = false;
  bool ok = false;
  std::string error;
  std::string reply;  // the service's answer as the text shows it (JSON)
  std::string hash;
  int64_t elapsed_us = 0;
  std::vector<Chunk> chunks;
  std::vector<std::string> block_errors;  // a block that failed every try
  // What the upload went through on its way, counted as it happened.
  int retries = 0;         // requests sent again after a failed try
  int restarts_701 = 0;    // blocks started again after a 701 reply
  int server_errors = 0;   // 5xx replies
  int crc_mismatches = 0;  // chunk replies whose crc32 did not match what was sent
  // The HTTP status of the failure, when the final failure came with a
  // reply (401: the service refused the token).
  std::optional<int> status;
};

// Text outside any finding (kept only for messages no probe owns).
struct Note {
  std::string text;
};

using Entry = std::variant<Command, Fetch, Upload, Note>;

struct Ending {
  enum class Kind { kCompleted, kTimeLimit, kInterrupted };
  Kind kind = Kind::kCompleted;
  Time at{};
  int exit_status = 0;
};

// An address seen in the report and its location answer.
struct Location {
  std::string address;
  std::string location;  // empty: no answer
  // The parts of the answer, each empty when the service gave none.
  std::string country, region, city, isp;
};

// The Date header of a response the run got from a service other than the
// download's fetches (whose headers are in their own findings): the echo
// services, the location service, the upload service.
struct ServerDate {
  std::string server;  // the host that sent it
  std::string date;    // the header's value, made safe
  Time received{};     // this machine's clock when the response came
};

// The banners of a command's and of a fetch's sections.
inline std::string Title(const Command& c) { return SectionTitle(c.section); }
inline std::string Title(const Fetch& f) { return SectionTitle(f.section, f.from); }

struct Record {
  std::string id;  // the report identifier
  Time started{};
  bool windows = false;  // CR LF line ends in the text
  std::optional<BaseInfo> base;
  std::vector<Entry> entries;
  std::vector<ServerDate> server_dates;  // in the order they came
  std::optional<Ending> ending;

  bool empty() const { return !base && entries.empty(); }
};

}  // namespace record

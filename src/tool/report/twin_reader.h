// Reading a report's JSON twin (render_json.h writes it; docs/report.schema.json
// describes it) back into a typed, read-only model, for the support pages.
//
// Tolerant by design: a twin written before a member existed, or one whose
// member has a type this reader does not expect, yields that member as absent
// (std::nullopt, an empty text or list), never an error. Only text that does
// not decode as JSON, or a document that is not a report (its "schema" is
// not kSchemaId), is refused. Every text is kept exactly as the twin holds
// it: the twin holds what servers wrote, so whoever shows it escapes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace report {

// A time of the twin: its text as written and, when it reads as RFC 3339,
// the milliseconds since the epoch (UTC).
struct TwinTime {
  std::string text;
  std::optional<int64_t> ms;
};

struct TwinAnswer {
  std::string address;                  // empty when the answer is an error
  std::optional<std::string> location;  // the location service's answer
  std::string error;                    // non-empty: no address, this error
};

struct TwinBase {
  std::string test_url;
  std::optional<TwinAnswer> local_addr;
  std::optional<TwinAnswer> dns_resolver;
  std::optional<std::string> os;
  std::optional<std::string> command_line;
  std::vector<std::string> proxies;
};

struct TwinHeader {
  std::string name;
  std::string value;
};

// Start, end and title, shared by commands, fetches and uploads.
struct TwinSpan {
  std::string title;
  std::optional<TwinTime> started;
  std::optional<TwinTime> ended;  // absent while not done
  bool done = false;
};

struct TwinPing {
  int64_t sent = 0;
  int64_t received = 0;
  std::optional<double> loss_percent;
  std::optional<double> rtt_min_ms, rtt_avg_ms, rtt_max_ms;
};

struct TwinHop {
  int64_t ttl = 0;
  std::optional<std::string> address;         // absent: no probe answered
  std::vector<std::optional<double>> rtt_ms;  // per probe; absent: timed out
};

struct TwinRoute {
  std::vector<TwinHop> hops;
  bool reached = false;
};

struct TwinLookup {
  std::optional<std::string> status;
  std::optional<std::string> server;
  std::vector<std::string> answers;
  std::vector<std::string> cnames;
};

struct TwinCommand {
  TwinSpan span;
  std::string program;
  std::vector<std::string> args;
  std::optional<int64_t> exit_status;
  std::string error;
  std::string raw_output;
  std::string output;
  std::string family;
  // What the command measured, by its kind; monostate when nothing was.
  std::variant<std::monostate, TwinPing, TwinRoute, TwinLookup> measured;
};

struct TwinResponse {
  int64_t status_code = 0;
  std::string status;
  std::vector<TwinHeader> headers;
  int64_t content_length = -1;
};

struct TwinStatistics {
  std::optional<int64_t> time_elapsed_ms;
  std::optional<int64_t> name_lookup_ms;
  std::optional<int64_t> connect_ms;
  std::optional<int64_t> tls_handshake_ms;
  std::optional<int64_t> transfer_time_ms;
  std::optional<int64_t> average_speed_kib_per_s;
  std::optional<int64_t> latency_idle_ms;
  std::optional<int64_t> latency_loaded_ms;
};

// Phase ends from the start of the exchange, in microseconds.
struct TwinTimings {
  int64_t name_lookup_us = 0;
  int64_t connect_us = 0;
  int64_t tls_handshake_us = 0;
  int64_t start_transfer_us = 0;
  int64_t total_us = 0;
};

struct TwinTls {
  std::string version;
  std::string cipher;
  std::string cert_subject;
  std::string cert_issuer;
  std::optional<TwinTime> cert_expiry;
};

struct TwinPeer {
  std::string address;
  std::optional<std::string> location;
  int64_t port = 0;
  std::string http_version;
  int64_t redirects = 0;
  std::optional<TwinTls> tls;
};

struct TwinRedirect {
  std::string status;
  std::string location;
};

struct TwinFetch {
  TwinSpan span;
  std::string url;
  std::string host_override;
  bool https = false;
  std::vector<TwinHeader> request_headers;
  std::string request_error;
  std::vector<TwinRedirect> redirects;
  std::optional<TwinResponse> response;
  std::string error;
  int64_t body_bytes = 0;
  int64_t wire_bytes = 0;
  std::optional<TwinStatistics> statistics;
  std::optional<TwinTimings> timings;
  std::optional<TwinPeer> peer;
  std::string save_error;
  std::string failure;
  int64_t tls_verify_result = 0;
  std::string aimed_at;
  std::string family;
  std::optional<int64_t> stopped_at_bound_ms;
};

struct TwinChunk {
  int64_t block = 0;
  int64_t block_offset_bytes = 0;
  int64_t at_ms = 0;
};

struct TwinUpload {
  TwinSpan span;
  std::string mode;
  std::string target;
  std::string url;
  std::string key;
  int64_t size_bytes = 0;
  std::optional<bool> ok;  // absent while not done
  std::string error;
  std::string reply;
  std::string hash;
  std::optional<int64_t> elapsed_ms;
  std::optional<int64_t> elapsed_us;
  std::optional<int64_t> average_speed_kib_per_s;
  std::vector<TwinChunk> chunks;
  std::vector<std::string> block_errors;
  int64_t retries = 0;
  int64_t restarts_701 = 0;
  int64_t server_errors = 0;
  int64_t crc_mismatches = 0;
  std::optional<std::string> status;
};

struct TwinNote {
  std::string text;
};

using TwinFinding = std::variant<TwinCommand, TwinFetch, TwinUpload, TwinNote>;

struct TwinEnding {
  std::string kind;  // completed, time_limit, interrupted
  std::optional<TwinTime> at;
  std::optional<int64_t> exit_status;
};

struct TwinLocation {
  std::string address;
  std::optional<std::string> location;
  std::optional<std::string> country;
  std::optional<std::string> region;
  std::optional<std::string> city;
  std::optional<std::string> isp;
};

struct TwinServerDate {
  std::string server;
  std::string date;
  std::optional<TwinTime> received;
};

struct TwinVerdict {
  std::string code;
  std::string severity;  // fault, warning, ok
  std::string sentence;
  std::string evidence;
  std::string because;  // the code this one follows from; empty: none
};

struct Twin {
  std::string id;
  std::optional<TwinTime> started;
  std::optional<TwinBase> base;
  std::vector<TwinFinding> findings;  // in the record's order; unknown kinds left out
  std::optional<TwinEnding> ending;
  std::vector<TwinLocation> locations;
  std::vector<TwinServerDate> server_dates;
  std::vector<TwinVerdict> verdict;  // best-ranked first

  // The locations entry of `address`; nullptr when there is none.
  const TwinLocation* LocationOf(std::string_view address) const;
};

// Decodes a twin's text. Fails with a reason fit to print after the file's
// name ("not JSON: ...", "not a report: schema is ...").
base::Result<Twin> ReadTwin(std::string_view text);

// Milliseconds since the epoch of an RFC 3339 time ("2026-12-15T13:13:10.123+00:00",
// "...Z", fraction optional); nullopt when `text` is not one.
std::optional<int64_t> ParseRfc3339Ms(std::string_view text);

}  // namespace report

// What the rules judge: the figures of one run that say what is wrong, in
// plain values. The run record fills this in once the probes are done; the
// rules read nothing else.
//
// Empty strings, empty optionals and zero counts mean "not measured" or "did
// not happen"; the rules never treat a missing figure as a bad one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnosis/dns_parse.h"
#include "diagnosis/ping_parse.h"

namespace diagnosis {

// Where an address is, as the location service says. Empty: not known.
struct Location {
  std::string isp;
  std::string country;
  std::string region;
  std::string city;
};

// Why the TLS handshake of the download failed.
enum class TlsFailure {
  kNone,          // no TLS failure (also: plain http, or no connection)
  kUntrusted,     // the chain leads to no trusted root (unknown issuer, self-signed)
  kExpired,       // the certificate is expired or not yet valid
  kNameMismatch,  // the certificate is for other names
  kOther,         // any other handshake failure
};

// How a fetch failed before any response, as libcurl told it.
enum class FetchFailure {
  kNone,             // no failure before a response
  kNameLookup,       // the name did not resolve
  kResolverTimeout,  // the resolver did not answer within the limit
  kRefused,          // the address refused the connection
  kConnectTimeout,   // no answer to the connection attempts within the limit
  kConnect,          // any other connect failure (unreachable)
  kTls,              // the TLS handshake failed (see TlsFailure)
  kNoResponse,       // connected, but no response within the limit
  kRedirectLoop,     // more redirects than allowed
  kOther,            // anything else before a response
};

// One server's Date header beside the local clock at the moment it came.
struct ClockReading {
  std::string server;  // who sent it, for the evidence (a host name)
  std::chrono::system_clock::time_point server_date;
  std::chrono::system_clock::time_point local_time;
};

// The general download of the URL.
struct Download {
  bool attempted = false;
  std::string url;  // as fetched
  // The failure before any response ("Could not resolve host ...",
  // "Connection timed out ..."); empty when a response came.
  std::string error;
  FetchFailure failure = FetchFailure::kNone;
  // Where the fetch went, for the evidence of a failed connection: the
  // address and port libcurl last tried, or else "host:port" of the URL
  // (or the -from address).
  std::string target;
  TlsFailure tls_failure = TlsFailure::kNone;
  std::string tls_detail;  // the TLS library's words for the failure
  // The final response (after redirects).
  std::optional<int> status;
  std::vector<std::string> redirects;  // each redirect target followed, in order
  std::string content_type;            // of the final response
  std::string referer;                 // the Referer header sent; empty for none
  // Each phase on its own, in milliseconds: the TCP connect (no name
  // lookup), the TLS handshake, the wait from the request to the first byte
  // of the response, and the body from its first byte to its last.
  std::optional<double> connect_ms, tls_ms, first_byte_ms, transfer_ms;
  int64_t body_bytes = 0;
  int64_t content_length = -1;  // as the response announced it; -1: unknown
  // The body broke off after the response came (reset, closed early):
  // `body_error` holds the transport's words.
  bool body_broken = false;
  std::string body_error;
  // The first bytes of an HTML body, raw server text.
  std::string body_head;
  std::optional<double> bytes_per_second;  // average speed of the body
  // Response headers that tell a cache hit from a miss ("X-Cache: MISS",
  // "Age: 0"), as "Name: value", shown as evidence of a slow first byte.
  std::vector<std::string> cache_headers;
  // TCP connect time to the node before the download and during its body
  // (medians), see LatencyProbe.
  std::optional<double> latency_idle_ms, latency_loaded_ms;
};

// A fetch of the URL held to one address family, made after the general
// download when the host has addresses of both.
struct FamilyFetch {
  bool attempted = false;
  bool responded = false;  // a response came (whatever its status)
  std::string error;       // its failure before a response
  FetchFailure failure = FetchFailure::kNone;
  std::optional<double> connect_ms;  // the TCP connect alone
  int64_t wire_bytes = 0;            // body bytes over the wire
  std::optional<double> bytes_per_second;
};

// The extra fetch of the URL through the configured proxy, made when the
// direct download failed before any response.
struct ProxyFetch {
  bool attempted = false;
  std::optional<int> status;  // its response, if one came
  std::string error;          // its failure before a response
};

// The upload test.
struct Upload {
  bool attempted = false;
  bool ok = false;
  std::optional<int> status;  // the HTTP status of the failure, if a reply came
  std::string error;          // the failure's text
  int crc_mismatches = 0;     // chunks whose CRC-32 the service did not match
  int retries = 0;            // requests sent again
  int restarts_701 = 0;       // blocks started again after a 701 reply
  int server_errors = 0;      // 5xx replies
};

struct Evidence {
  // The URL's host name (an address when the URL names one).
  std::string url_host;
  // The host is one of the storage service's own names, so its certificate
  // must come from the service's usual issuer.
  bool url_host_is_service = false;
  // The lookup tool's run for the URL's host (dig, nslookup), when its
  // output was understood; empty when none ran or it said nothing readable.
  std::optional<DnsLookup> lookup;
  // Addresses the run was told to use (the -from address, a test set-up's
  // own servers): a private answer among them is expected, not a hijack.
  std::vector<std::string> own_addresses;

  std::string public_address;  // the client's public address
  // An echo service answered with a page that holds no address (a portal's
  // page in the service's place).
  bool echo_page_without_value = false;
  Location client;
  std::string resolver_address;  // the resolver that the client's queries reach
  Location resolver;
  std::string node_address;  // the address the download's body came from
  Location node;

  // Ping toward the host the download went to (over the family the
  // download used, when the host was pinged over each), toward the service's origin
  // host and toward the public reference host; each only when its output
  // was understood (statistics read).
  std::optional<PingStats> ping_url_host, ping_origin, ping_public;

  Download download;
  // The family the general download's connection used ("ipv4", "ipv6");
  // empty when it got none.
  std::string download_family;
  // The fetches held to IPv4 and to IPv6, when the host has both.
  FamilyFetch over_ipv4, over_ipv6;
  bool proxy_set = false;
  std::string proxy;  // the proxy's address for the evidence, without credentials
  ProxyFetch proxy_fetch;

  std::vector<ClockReading> clocks;
  Upload upload;

  // What ended the run early ("time limit", "interrupt"); empty when it ran
  // to its end.
  std::string cut_short;
};

}  // namespace diagnosis

/*
 * Turns a report's JSON twin back into the Twin model by walking it once with a shared JsonCursor.
 * ReadTwin visits the top-level members and hands each known one to a small reader, such as Str,
 * Time, Strings, Answer, Headers, Finding or a per-kind member reader. Every branch either reads
 * its member's value or calls Skip, which keeps the cursor moving from one member to the next. A
 * finding's members may come in any order, so Finding fills a candidate of every kind while
 * reading and lets the "kind" member choose one at the end. ParseRfc3339Ms gives each time its UTC
 * milliseconds.
 */
#include "report/twin_reader.h"

#include <chrono>

#include "report/json_cursor.h"
#include "report/render_json.h"

namespace report {
namespace {

// Each member is read by its key with the type it should have; a member of
// another type is skipped and stays absent, as does one the twin lacks. That
// is the whole of the tolerance: a twin from before a member existed shows
// what it has. Unknown members are skipped.
using Cur = JsonCursor;

// A value that is not a string reads as empty text.
std::string Str(Cur& c) { return c.String().value_or(std::string()); }

// The text is kept even when it is not RFC 3339, and only ms is then absent: "yesterday" keeps its
// text with no milliseconds.
std::optional<TwinTime> Time(Cur& c) {
  std::optional<std::string> t = c.String();
  if (!t) return std::nullopt;
  TwinTime out{std::move(*t), std::nullopt};
  out.ms = ParseRfc3339Ms(out.text);
  return out;
}

// Items that are not strings are dropped, so ["h", 3] reads as {"h"}.
std::vector<std::string> Strings(Cur& c) {
  std::vector<std::string> out;
  c.Array([&] {
    if (std::optional<std::string> s = c.String()) out.push_back(std::move(*s));
  });
  return out;
}

// When Object returns false, as for a bare string where an object belongs, the whole answer is
// absent rather than empty.
std::optional<TwinAnswer> Answer(Cur& c) {
  TwinAnswer a;
  const bool ok = c.Object([&](std::string_view k) {
    if (k == "address")
      a.address = Str(c);
    else if (k == "location")
      a.location = c.String();
    else if (k == "error")
      a.error = Str(c);
    else
      c.Skip();
  });
  if (!ok) return std::nullopt;
  return a;
}

std::vector<TwinHeader> Headers(Cur& c) {
  std::vector<TwinHeader> out;
  // Entries that do not read as objects are dropped; a missing name or value stays empty.
  c.Array([&] {
    TwinHeader h;
    if (c.Object([&](std::string_view k) {
          if (k == "name")
            h.name = Str(c);
          else if (k == "value")
            h.value = Str(c);
          else
            c.Skip();
        })) {
      out.push_back(std::move(h));
    }
  });
  return out;
}

// The members every span has; false when `k` is none of them.
bool SpanMember(Cur& c, std::string_view k, TwinSpan& s) {
  // Returns false without reading anything, so the caller can offer the key to its other readers.
  // A "done" that is not a bool reads as false.
  if (k == "title")
    s.title = Str(c);
  else if (k == "started")
    s.started = Time(c);
  else if (k == "ended")
    s.ended = Time(c);
  else if (k == "done")
    s.done = c.Bool().value_or(false);
  else
    return false;
  return true;
}

// What a command measured. The member's own shape says its kind: the title
// that chose the parser may be of a later version of the tool.
std::variant<std::monostate, TwinPing, TwinRoute, TwinLookup> Measured(Cur& c) {
  // All three kinds are filled as keys arrive. "hops" marks a route, "sent" a ping, and "status"
  // or "answers" a lookup, and at the end route beats ping, which beats lookup. An object with
  // "received" and "rtt_ms" but no "sent" therefore gives monostate, and one with both "sent" and
  // "answers" gives a ping.
  TwinPing p;
  TwinRoute r;
  TwinLookup l;
  bool ping = false, route = false, lookup = false;
  const bool ok = c.Object([&](std::string_view k) {
    if (k == "hops") {
      route = true;
      c.Array([&] {
        TwinHop hop;
        if (c.Object([&](std::string_view hk) {
              if (hk == "ttl")
                hop.ttl = c.Int().value_or(0);
              else if (hk == "address")
                hop.address = c.String();
              else if (hk == "rtt_ms")
                c.Array([&] { hop.rtt_ms.push_back(c.Double()); });
              else
                c.Skip();
            })) {
          r.hops.push_back(std::move(hop));
        }
      });
    } else if (k == "reached") {
      r.reached = c.Bool().value_or(false);
    } else if (k == "sent") {
      ping = true;
      p.sent = c.Int().value_or(0);
    } else if (k == "received") {
      p.received = c.Int().value_or(0);
    } else if (k == "loss_percent") {
      p.loss_percent = c.Double();
    } else if (k == "rtt_ms") {
      // The result of this Object is not checked, so whichever of min, avg and max were read stay
      // set.
      c.Object([&](std::string_view rk) {
        if (rk == "min")
          p.rtt_min_ms = c.Double();
        else if (rk == "avg")
          p.rtt_avg_ms = c.Double();
        else if (rk == "max")
          p.rtt_max_ms = c.Double();
        else
          c.Skip();
      });
    } else if (k == "status") {
      lookup = true;
      l.status = c.String();
    } else if (k == "server") {
      l.server = c.String();
    } else if (k == "answers") {
      lookup = true;
      l.answers = Strings(c);
    } else if (k == "cnames") {
      l.cnames = Strings(c);
    } else {
      c.Skip();
    }
  });
  // A measured value that does not read as an object counts as nothing measured.
  if (!ok) return std::monostate();
  if (route) return r;
  if (ping) return p;
  if (lookup) return l;
  return std::monostate();
}

// The members of one kind of finding that no other kind has; false when
// `k` is not one of them (nothing read).
bool CommandMember(Cur& c, std::string_view k, TwinCommand& x) {
  // Returns false without reading, so Finding can try the fetch and upload readers next.
  // exit_status stays absent when its value is not an integer, unlike the counters that fall back
  // through value_or.
  if (k == "program")
    x.program = Str(c);
  else if (k == "args")
    x.args = Strings(c);
  else if (k == "exit_status")
    x.exit_status = c.Int();
  else if (k == "raw_output")
    x.raw_output = Str(c);
  else if (k == "output")
    x.output = Str(c);
  else if (k == "measured")
    x.measured = Measured(c);
  else
    return false;
  return true;
}

// wire is kept apart from f.wire_bytes so that Finding can tell an absent member from a zero one.
bool FetchMember(Cur& c, std::string_view k, TwinFetch& f, std::optional<int64_t>& wire) {
  {
    if (k == "host_override") {
      f.host_override = Str(c);
    } else if (k == "https") {
      f.https = c.Bool().value_or(false);
    } else if (k == "request_headers") {
      f.request_headers = Headers(c);
    } else if (k == "request_error") {
      f.request_error = Str(c);
    } else if (k == "redirects") {
      c.Array([&] {
        TwinRedirect r;
        if (c.Object([&](std::string_view rk) {
              if (rk == "status")
                r.status = Str(c);
              else if (rk == "location")
                r.location = Str(c);
              else
                c.Skip();
            })) {
          f.redirects.push_back(std::move(r));
        }
      });
    } else if (k == "response") {
      // The response is set only when the member reads as an object, so "response": "200" leaves
      // it absent.
      TwinResponse r;
      if (c.Object([&](std::string_view rk) {
            if (rk == "status_code")
              r.status_code = c.Int().value_or(0);
            else if (rk == "status")
              r.status = Str(c);
            else if (rk == "headers")
              r.headers = Headers(c);
            else if (rk == "content_length_bytes")
              r.content_length = c.Int().value_or(-1);
            else
              c.Skip();
          })) {
        f.response = std::move(r);
      }
    } else if (k == "body_bytes") {
      f.body_bytes = c.Int().value_or(0);
    } else if (k == "wire_bytes") {
      wire = c.Int();
    } else if (k == "statistics") {
      // Each statistic stays absent on its own when its value is not an integer, so one odd member
      // costs only itself.
      TwinStatistics s;
      if (c.Object([&](std::string_view sk) {
            if (sk == "time_elapsed_ms")
              s.time_elapsed_ms = c.Int();
            else if (sk == "name_lookup_ms")
              s.name_lookup_ms = c.Int();
            else if (sk == "connect_ms")
              s.connect_ms = c.Int();
            else if (sk == "tls_handshake_ms")
              s.tls_handshake_ms = c.Int();
            else if (sk == "transfer_time_ms")
              s.transfer_time_ms = c.Int();
            else if (sk == "average_speed_kib_per_s")
              s.average_speed_kib_per_s = c.Int();
            else if (sk == "latency_idle_ms")
              s.latency_idle_ms = c.Int();
            else if (sk == "latency_loaded_ms")
              s.latency_loaded_ms = c.Int();
            else
              c.Skip();
          })) {
        f.statistics = s;
      }
    } else if (k == "timings") {
      // Unlike statistics, each timing falls back to 0 rather than staying absent.
      TwinTimings t;
      if (c.Object([&](std::string_view tk) {
            if (tk == "name_lookup_us")
              t.name_lookup_us = c.Int().value_or(0);
            else if (tk == "connect_us")
              t.connect_us = c.Int().value_or(0);
            else if (tk == "tls_handshake_us")
              t.tls_handshake_us = c.Int().value_or(0);
            else if (tk == "start_transfer_us")
              t.start_transfer_us = c.Int().value_or(0);
            else if (tk == "total_us")
              t.total_us = c.Int().value_or(0);
            else
              c.Skip();
          })) {
        f.timings = t;
      }
    } else if (k == "peer") {
      TwinPeer p;
      if (c.Object([&](std::string_view pk) {
            if (pk == "address") {
              p.address = Str(c);
            } else if (pk == "location") {
              p.location = c.String();
            } else if (pk == "port") {
              p.port = c.Int().value_or(0);
            } else if (pk == "http_version") {
              p.http_version = Str(c);
            } else if (pk == "redirects") {
              p.redirects = c.Int().value_or(0);
            } else if (pk == "tls") {
              TwinTls t;
              // tls is set only when it reads as an object; otherwise the peer keeps it absent.
              if (c.Object([&](std::string_view tk) {
                    if (tk == "version")
                      t.version = Str(c);
                    else if (tk == "cipher")
                      t.cipher = Str(c);
                    else if (tk == "cert_subject")
                      t.cert_subject = Str(c);
                    else if (tk == "cert_issuer")
                      t.cert_issuer = Str(c);
                    else if (tk == "cert_expiry")
                      t.cert_expiry = Time(c);
                    else
                      c.Skip();
                  })) {
                p.tls = std::move(t);
              }
            } else {
              c.Skip();
            }
          })) {
        f.peer = std::move(p);
      }
    } else if (k == "save_error") {
      f.save_error = Str(c);
    } else if (k == "failure") {
      f.failure = Str(c);
    } else if (k == "tls_verify_result") {
      f.tls_verify_result = c.Int().value_or(0);
    } else if (k == "aimed_at") {
      f.aimed_at = Str(c);
    } else if (k == "stopped_at_bound_ms") {
      f.stopped_at_bound_ms = c.Int();
    } else {
      return false;
    }
  }
  return true;
}

bool UploadMember(Cur& c, std::string_view k, TwinUpload& u) {
  {
    // ok stays absent when its value is not a bool, while the plain counters below fall back to 0.
    if (k == "mode")
      u.mode = Str(c);
    else if (k == "target")
      u.target = Str(c);
    else if (k == "key")
      u.key = Str(c);
    else if (k == "size_bytes")
      u.size_bytes = c.Int().value_or(0);
    else if (k == "ok")
      u.ok = c.Bool();
    else if (k == "reply")
      u.reply = Str(c);
    else if (k == "hash")
      u.hash = Str(c);
    else if (k == "elapsed_ms")
      u.elapsed_ms = c.Int();
    else if (k == "elapsed_us")
      u.elapsed_us = c.Int();
    else if (k == "average_speed_kib_per_s")
      u.average_speed_kib_per_s = c.Int();
    else if (k == "chunks") {
      // Chunk entries that are not objects are dropped, so [{"block": 1}, 2] gives one chunk.
      c.Array([&] {
        TwinChunk ch;
        if (c.Object([&](std::string_view ck) {
              if (ck == "block")
                ch.block = c.Int().value_or(0);
              else if (ck == "block_offset_bytes")
                ch.block_offset_bytes = c.Int().value_or(0);
              else if (ck == "at_ms")
                ch.at_ms = c.Int().value_or(0);
              else
                c.Skip();
            })) {
          u.chunks.push_back(ch);
        }
      });
    } else if (k == "block_errors")
      u.block_errors = Strings(c);
    else if (k == "retries")
      u.retries = c.Int().value_or(0);
    else if (k == "restarts_701")
      u.restarts_701 = c.Int().value_or(0);
    else if (k == "server_errors")
      u.server_errors = c.Int().value_or(0);
    else if (k == "crc_mismatches")
      u.crc_mismatches = c.Int().value_or(0);
    else if (k == "status")
      u.status = c.String();
    else
      return false;
  }
  return true;
}

// One finding, its members in any order: members that several kinds share
// go to each, and the kind, wherever it stands, picks one at the end.
// Nothing when the kind is unknown (a later version's) or missing.
std::optional<TwinFinding> Finding(Cur& c) {
  // One candidate of each kind is filled in parallel, because "kind" may come after the members it
  // governs.
  std::string kind;
  TwinSpan span;
  TwinCommand command;
  TwinFetch fetch;
  TwinUpload upload;
  TwinNote note;
  std::optional<int64_t> wire;
  const bool ok = c.Object([&](std::string_view k) {
    if (k == "kind") {
      kind = Str(c);
    } else if (SpanMember(c, k, span)) {
    } else if (k == "error") {
      // Members that several kinds share are copied to each candidate. The kind-specific readers
      // come after these, in the order command, fetch, upload, and the first one that takes a key
      // keeps it.
      command.error = fetch.error = upload.error = Str(c);
    } else if (k == "url") {
      fetch.url = upload.url = Str(c);
    } else if (k == "family") {
      command.family = fetch.family = Str(c);
    } else if (k == "text") {
      note.text = Str(c);
    } else if (!CommandMember(c, k, command) && !FetchMember(c, k, fetch, wire) && !UploadMember(c, k, upload)) {
      c.Skip();
    }
  });
  // A finding that does not read as an object, such as a bare string, is left out.
  if (!ok) return std::nullopt;
  if (kind == "command") {
    command.span = std::move(span);
    return command;
  }
  if (kind == "fetch") {
    fetch.span = std::move(span);
    // wire_bytes falls back to body_bytes only when it is absent: a body of 1000 with no wire
    // member gives 1000, while an explicit 0 stays 0.
    fetch.wire_bytes = wire.value_or(fetch.body_bytes);
    return fetch;
  }
  if (kind == "upload") {
    upload.span = std::move(span);
    return upload;
  }
  // A note takes no span, so any title or time on it is read and then dropped.
  if (kind == "note") return note;
  // With an unknown or missing kind, nothing is returned and ReadTwin leaves the finding out.
  return std::nullopt;
}

// Reads `n` digits at `at`; -1 when they are not all there.
int Digits(std::string_view s, size_t at, size_t n) {
  // In "12:3", Digits at 0 for 2 gives 12. At 2 for 2 it gives -1 because of the ':', and at 3 for
  // 2 it runs past the end and gives -1.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<int64_t> ParseRfc3339Ms(std::string_view s) {
  // The fields sit at fixed positions: year at 0, month at 5, day at 8, hour at 11, minute at 14
  // and second at 17.
  const int year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  // The numeric checks come before the separator checks in this chain. A text shorter than 19
  // characters fails one of them, so s[4] to s[16] are only read when they exist. Seconds may be
  // 60.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t frac_ms = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    // scale runs 100, 10, 1, 0, so ".5" gives 500 and ".123" gives 123. A fourth digit adds
    // nothing, so ".1239" also gives 123, and a dot with no digits is refused.
    int scale = 100, digits = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      frac_ms += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
  }
  int64_t offset_min = 0;
  // A zone is required, either Z or z, or a sign followed by hh:mm. "+0100" fails because the
  // character at at+3 is not ':'.
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int oh = Digits(s, at + 1, 2), om = Digits(s, at + 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59 || s[at + 3] != ':') return std::nullopt;
    // "+01:00" gives 60 and "-05:30" gives -330. The offset is subtracted below, so 16:13 at
    // +01:00 becomes 15:13 UTC.
    offset_min = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Any text after the zone is refused.
  if (at != s.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // This catches days the month lacks, such as day 30 of month 2, which the per-field range checks
  // let through.
  if (!ymd.ok()) return std::nullopt;
  const int64_t days_since = sys_days(ymd).time_since_epoch().count();
  // Days become hours, then minutes less the offset, then milliseconds, and seconds and fraction
  // are added last. days_since 0 with 00:00:01.5+01:00 gives (0 - 60) * 60000 + 1000 + 500 =
  // -3598500. Days before the epoch are negative, so earlier times give negative results.
  return ((days_since * 24 + hour) * 60 + minute - offset_min) * 60000 + second * 1000LL + frac_ms;
}

// Returns the first entry whose address equals the text exactly. The pointer points into locations
// and stays valid only while that vector is unchanged.
const TwinLocation* Twin::LocationOf(std::string_view address) const {
  for (const TwinLocation& l : locations) {
    if (l.address == address) return &l;
  }
  return nullptr;
}

base::Result<Twin> ReadTwin(std::string_view text) {
  JsonCursor c(text);
  // A text that does not open with '{' is skipped as one value. If the skip does not end cleanly,
  // the text does not decode; otherwise it is JSON of another shape, as "[1, 2]" is.
  if (c.Peek() != '{') {
    c.Skip();
    if (!c.AtCleanEnd()) return base::Error::New("not JSON (the text does not decode)");
    return base::Error::New("not a report: not a JSON object");
  }
  Twin t;
  std::optional<std::string> schema;
  // Object's result is not checked here; a text that breaks off is caught by AtCleanEnd
  // afterwards.
  c.Object([&](std::string_view k) {
    if (k == "schema") {
      // A schema that is not a string stays absent and fails below as missing.
      schema = c.String();
    } else if (k == "id") {
      t.id = Str(c);
    } else if (k == "started") {
      t.started = Time(c);
    } else if (k == "base") {
      TwinBase b;
      if (c.Object([&](std::string_view bk) {
            if (bk == "test_url")
              b.test_url = Str(c);
            else if (bk == "local_addr")
              b.local_addr = Answer(c);
            else if (bk == "dns_resolver")
              b.dns_resolver = Answer(c);
            else if (bk == "os")
              b.os = c.String();
            else if (bk == "command_line")
              b.command_line = c.String();
            else if (bk == "proxies")
              b.proxies = Strings(c);
            else
              c.Skip();
          })) {
        t.base = std::move(b);
      }
    } else if (k == "findings") {
      c.Array([&] {
        // Findings keep the record's order, and those for which Finding returns nothing are left
        // out.
        if (std::optional<TwinFinding> f = Finding(c)) t.findings.push_back(std::move(*f));
      });
    } else if (k == "ending") {
      TwinEnding e;
      if (c.Object([&](std::string_view ek) {
            if (ek == "kind")
              e.kind = Str(c);
            else if (ek == "at")
              e.at = Time(c);
            else if (ek == "exit_status")
              e.exit_status = c.Int();
            else
              c.Skip();
          })) {
        t.ending = std::move(e);
      }
    } else if (k == "locations") {
      c.Array([&] {
        TwinLocation l;
        if (c.Object([&](std::string_view lk) {
              if (lk == "address")
                l.address = Str(c);
              else if (lk == "location")
                l.location = c.String();
              else if (lk == "country")
                l.country = c.String();
              else if (lk == "region")
                l.region = c.String();
              else if (lk == "city")
                l.city = c.String();
              else if (lk == "isp")
                l.isp = c.String();
              else
                c.Skip();
            })) {
          t.locations.push_back(std::move(l));
        }
      });
    } else if (k == "server_dates") {
      c.Array([&] {
        TwinServerDate d;
        if (c.Object([&](std::string_view dk) {
              if (dk == "server")
                d.server = Str(c);
              else if (dk == "date")
                d.date = Str(c);
              else if (dk == "received")
                d.received = Time(c);
              else
                c.Skip();
            })) {
          t.server_dates.push_back(std::move(d));
        }
      });
    } else if (k == "verdict") {
      c.Array([&] {
        TwinVerdict v;
        if (c.Object([&](std::string_view vk) {
              if (vk == "code")
                v.code = Str(c);
              else if (vk == "severity")
                v.severity = Str(c);
              else if (vk == "sentence")
                v.sentence = Str(c);
              else if (vk == "evidence")
                v.evidence = Str(c);
              else if (vk == "because")
                v.because = Str(c);
              else
                c.Skip();
            })) {
          t.verdict.push_back(std::move(v));
        }
      });
    } else {
      c.Skip();
    }
  });
  // Decoding is judged before the schema, so a broken text reports "not JSON" even with the right
  // schema. The schema may stand anywhere in the object, since it is checked only after the whole
  // walk.
  if (!c.AtCleanEnd()) return base::Error::New("not JSON (the text does not decode)");
  if (!schema) return base::Error::New("not a report: no \"schema\"");
  if (*schema != kSchemaId) return base::Error::New("not a report: schema is not " + std::string(kSchemaId));
  return t;
}

}  // namespace report

#include "report/render_text.h"

#include <algorithm>
#include <cmath>

#include "base/overloaded.h"
#include "base/strings.h"

namespace report {
namespace {

void Headers(std::string& out, const std::vector<record::Header>& hs) {
  for (const record::Header& h : hs) out += "\n> " + h.name + ": " + h.value;
}

void RenderBase(std::string& out, const record::BaseInfo& b) {
  out += Banner("Base Info");
  if (!b.test_url.empty()) out += "\nTest Url: " + b.test_url;
  if (b.local_addr) {
    out += b.local_addr->error.empty() ? "\nLocal addr: " + b.local_addr->value
                                       : "\nGet local addr failed => " + b.local_addr->error;
  }
  if (b.dns_resolver) {
    out += b.dns_resolver->error.empty() ? "\nDns resolver: " + b.dns_resolver->value
                                         : "\nGet dns resolver failed => " + b.dns_resolver->error;
  }
  if (b.os) out += "\nOperating System: " + *b.os;
  if (b.command_line) out += "\nTesting command: " + *b.command_line;
  for (const std::string& proxy : b.proxies) out += "\nProxy: " + proxy;
}

void RenderCommand(std::string& out, const record::Command& c) {
  out += Banner(record::Title(c));
  out += "\nCommand => " + c.program + " " + base::Join(c.args, " ");
  if (!c.done) return;
  if (!c.error.empty()) out += "\nCommand Failed => " + c.error;
  // Linux commands (and some Windows ones) print no leading line break,
  // Windows' own ping and tracert do: one line feed is put in between only
  // when the output does not start with a line break, so that every report
  // reads the same.
  std::string text = c.output + "\n\n";
  if (!text.starts_with('\n') && !text.starts_with("\r\n")) out += "\n";
  out += text;
}

void RenderFetch(std::string& out, const record::Fetch& f) {
  out += Banner(record::Title(f));
  if (!f.request_error.empty()) {
    out += "\nMake new request failed => " + f.request_error;
    return;
  }
  out += "\n[ Request Info ]";
  out += "\nGET " + f.url + " HTTP/1.1";
  Headers(out, f.request_headers);
  if (!f.host_override.empty()) out += "\n> Host: " + f.host_override;
  out += "\n\n[ Response Info ]";
  for (const record::Redirect& r : f.redirects) out += "\n> Redirected: " + r.status + " => " + r.location;
  if (f.response) {
    out += "\n> Status: " + f.response->status;
    Headers(out, f.response->headers);
    out += "\n\n[ Statistics ]";
  }
  if (!f.done) return;
  if (!f.response) {
    out += "\nGet Response error => " + f.error;
    return;
  }
  // After a body that broke off, the figures of what did arrive follow.
  if (!f.error.empty()) out += "\nRead from body failed => " + f.error;
  if (f.stopped_at_bound_ms) {
    out += "\n> Stopped at the comparison's bound: " + std::to_string(f.body_bytes) + " bytes in " +
           std::to_string(*f.stopped_at_bound_ms) + " ms";
  }
  out += "\n> Bytes read from body: " + std::to_string(f.body_bytes) + " bytes";
  out += "\n> Time Elapsed: " + std::to_string(f.time_to_header_ms) + " ms\n";
  out += PhaseLines(f.timings, f.body_bytes, f.https, f.wire_bytes);
  // The address the body came from: for a CDN, the node that served it.
  if (f.peer && !f.peer->ip.empty()) {
    const bool v6 = f.peer->ip.find(':') != std::string::npos;
    out +=
        "> Remote Address: " + (v6 ? "[" + f.peer->ip + "]" : f.peer->ip) + ":" + std::to_string(f.peer->port) + "\n";
  }
  // Latency to that node, idle and while the body arrived (main downloads).
  for (const std::string& line : LatencyLines(f.latency_idle_ms, f.latency_loaded_ms)) out += line + "\n";
}

void RenderUpload(std::string& out, const record::Upload& u) {
  out += Banner(u.title);
  if (!u.done) return;
  out += u.ok ? "\n\nUpload OK: " + u.reply : "\n\nUpload Error => " + u.error;
  out += "\n\n[ Statistics ]";
  out += "\nTime Elapesed: " + std::to_string(u.elapsed_us / 1000) + " ms";
  // Only a stored upload has a size and a speed worth reading.
  if (u.ok) {
    out += "\nUpload Size: " + std::to_string(u.size) + " bytes";
    out += "\nAverage Speed: " + std::to_string(SpeedKiBps(u.size, std::max<int64_t>(1, u.elapsed_us))) + " KB/s";
  }
}

}  // namespace

std::string Banner(std::string_view banner) {
  int n = (70 - static_cast<int>(banner.size())) / 2;
  if (n < 0) n = 0;
  std::string out = "\n\n[ >";
  out.append(static_cast<size_t>(n), ' ');
  out.append(banner);
  out.append(static_cast<size_t>(n), ' ');
  out.append("< ]\n");
  return out;
}

int64_t PhaseMs(int64_t from_us, int64_t to_us) { return std::max<int64_t>(0, to_us - from_us) / 1000; }

int64_t SpeedKiBps(int64_t bytes, int64_t us) { return us > 0 ? bytes * 1000000 / us / 1024 : 0; }

int64_t WireBytes(int64_t body_bytes, int64_t wire_bytes) { return wire_bytes > 0 ? wire_bytes : body_bytes; }

int64_t WholeMs(double ms) { return static_cast<int64_t>(std::floor(ms)); }

std::vector<std::string> LatencyLines(std::optional<double> idle_ms, std::optional<double> loaded_ms) {
  std::vector<std::string> lines;
  auto whole = [](double ms) { return std::to_string(WholeMs(ms)); };
  if (idle_ms) lines.push_back("> Latency Idle: " + whole(*idle_ms) + " ms");
  if (loaded_ms) lines.push_back("> Latency Loaded: " + whole(*loaded_ms) + " ms");
  return lines;
}

std::string PhaseLines(const record::Timings& t, int64_t body_bytes, bool https, int64_t wire_bytes) {
  // libcurl measures every phase from the start of the exchange; each line
  // shows the phase's own share of it.
  auto ms = [](int64_t v) { return std::to_string(v) + " ms"; };
  std::string out;
  out += "> Name Lookup: " + ms(PhaseMs(0, t.name_lookup_us)) + "\n";
  out += "> Connect: " + ms(PhaseMs(t.name_lookup_us, t.connect_us)) + "\n";
  if (https) out += "> TLS Handshake: " + ms(PhaseMs(t.connect_us, t.tls_handshake_us)) + "\n";
  out += "> Transfer Time: " + ms(PhaseMs(0, t.total_us)) + "\n";
  // The speed of the link: what came over the wire, not what it inflated to.
  const int64_t wire = WireBytes(body_bytes, wire_bytes);
  out += "> Average Speed: " + std::to_string(SpeedKiBps(wire, t.total_us)) + " KB/s\n";
  if (wire != body_bytes) out += "> Bytes on the wire: " + std::to_string(wire) + " bytes\n";
  return out;
}

std::string IncompleteBodyLines(const record::Fetch& f, record::Time now) {
  const int64_t us =
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(now - f.started).count());
  const int64_t wire = WireBytes(f.body_bytes, f.wire_bytes);
  std::string out =
      "\n> Incomplete body: " + std::to_string(f.body_bytes) + " bytes in " + std::to_string(us / 1000) + " ms";
  out += "\n> Average Speed: " + std::to_string(SpeedKiBps(wire, us)) + " KB/s";
  if (wire != f.body_bytes) out += "\n> Bytes on the wire: " + std::to_string(wire) + " bytes";
  return out;
}

std::string RenderText(const record::Record& r) {
  std::string out;
  if (r.base) RenderBase(out, *r.base);
  for (const record::Entry& e : r.entries) {
    std::visit(base::Overloaded{[&](const record::Command& c) { RenderCommand(out, c); },
                                [&](const record::Fetch& f) { RenderFetch(out, f); },
                                [&](const record::Upload& u) { RenderUpload(out, u); },
                                [&](const record::Note& n) { out += n.text; }},
               e);
  }
  if (r.ending && r.ending->kind != record::Ending::Kind::kCompleted) {
    // How far a download in flight got: a slow link is what support asks
    // about.
    for (const record::Entry& e : r.entries) {
      if (const auto* f = std::get_if<record::Fetch>(&e); f != nullptr && f->response && !f->done) {
        out += IncompleteBodyLines(*f, r.ending->at);
      }
    }
  }
  if (r.ending) {
    switch (r.ending->kind) {
      case record::Ending::Kind::kCompleted:
        break;
      case record::Ending::Kind::kTimeLimit:
        out += "\n\nOops..progress timeout!";
        break;
      case record::Ending::Kind::kInterrupted:
        out += "\n\nOops..progress interrupted!";
        break;
    }
  }
  return out;
}

}  // namespace report

/*
 * Turns the text of dig and Windows nslookup runs into a DnsLookup, one line at a time. ParseDig
 * reads by dig's fixed markers and section headings. ParseNslookup reads by position and shape:
 * first a server block up to the first blank line after some text, then the answer fields. Both
 * parsers end by letting an answer clear no_reply, so a time-out followed by a reply counts as a
 * reply.
 */
#include "diagnosis/dns_parse.h"

#include "diagnosis/address.h"
#include "diagnosis/words.h"

namespace diagnosis {
namespace {

std::string WithoutDot(std::string_view name) {
  // Only one trailing dot is removed, the root dot of a fully qualified name.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "Name:" or, in a translated form, a label with a full-width colon (U+FF1A).
bool IsLabel(std::string_view word) { return EndsWith(word, ":") || EndsWith(word, "\xEF\xBC\x9A"); }

}  // namespace

DnsLookup ParseDig(std::string_view output) {
  DnsLookup out;
  bool in_answer = false;
  for (std::string_view line : Lines(output)) {
    // A blank line ends the answer section, so records of later sections are never read as
    // answers.
    if (line.empty()) {
      in_answer = false;
      continue;
    }
    if (StartsWith(line, ";; ->>HEADER<<-")) {
      auto words = Words(line, ",");
      for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "status:") out.status = std::string(words[i + 1]);
      }
      // Any header line means a reply came, whatever its status.
      out.answered = true;
      out.nxdomain = out.status == "NXDOMAIN";
    } else if (StartsWith(line, ";; ANSWER SECTION:")) {
      in_answer = true;
    } else if (StartsWith(line, ";; SERVER:") || (out.server.empty() && StartsWith(line, ";; communications error"))) {
      out.server = std::string(FirstAddress(line));
      if (StartsWith(line, ";; communications error")) out.no_reply = true;
    } else if (line.find("no servers could be reached") != std::string_view::npos) {
      out.no_reply = true;
    } else if (in_answer && line[0] != ';') {
      // owner TTL class type data
      auto words = Words(line);
      if (words.size() < 5) continue;
      std::string_view type = words[3];
      if ((type == "A" || type == "AAAA") && IsIpAddress(words[4])) {
        out.addresses.emplace_back(words[4]);
      } else if (type == "CNAME") {
        if (out.cname_chain.empty()) out.cname_chain.push_back(WithoutDot(words[0]));
        out.cname_chain.push_back(WithoutDot(words[4]));
      }
    }
  }
  if (out.answered) out.no_reply = false;
  return out;
}

DnsLookup ParseNslookup(std::string_view output) {
  DnsLookup out;
  bool server_block = true;
  bool seen_text = false;
  std::string canonical;
  std::vector<std::string> aliases;
  for (std::string_view line : Lines(output)) {
    auto words = Words(line);
    if (words.empty()) {
      // Blank lines before any text do not end the server block; the first blank line after some
      // text does.
      if (seen_text) server_block = false;
      continue;
    }
    seen_text = true;
    // "DNS request timed out." and "*** Request to SERVER timed-out" are
    // English in every display language.
    if (StartsWith(line, "DNS request timed out") || line.find("timed-out") != std::string_view::npos ||
        line.find("No response from server") != std::string_view::npos) {
      out.no_reply = true;
      continue;
    }
    if (StartsWith(line, "***")) {
      if (line.find("Non-existent domain") != std::string_view::npos) {
        out.answered = true;
        out.nxdomain = true;
        out.status = "NXDOMAIN";
      }
      continue;
    }
    if (server_block) {
      // The server stays empty until a line yields an address. This lets a "Server:" line naming a
      // host give way to the "Address:" line after it.
      if (out.server.empty()) out.server = std::string(FirstAddress(line));
      continue;
    }
    // "Label:  value" or an indented continuation holding only a value.
    std::string_view value = words.back();
    bool labelled = IsLabel(words.front()) && words.size() > 1;
    bool continuation = line[0] == ' ' || line[0] == '\t';
    // Lines that are neither a label with a value nor an indented lone value are skipped, such as
    // "Non-authoritative answer:".
    if (!labelled && !(continuation && words.size() == 1)) continue;
    if (IsIpAddress(value)) {
      out.addresses.emplace_back(value);
    } else if (canonical.empty()) {
      canonical = WithoutDot(value);
    } else {
      aliases.push_back(WithoutDot(value));
    }
  }
  if (!out.addresses.empty()) {
    out.answered = true;
    out.status = "NOERROR";
  }
  if (out.answered) out.no_reply = false;
  // nslookup prints the canonical name first and the aliases after it, so the chain is rebuilt as
  // the aliases followed by the canonical name. With no aliases, the chain stays empty.
  if (!aliases.empty() && !canonical.empty()) {
    out.cname_chain = aliases;
    out.cname_chain.push_back(canonical);
  }
  return out;
}

}  // namespace diagnosis

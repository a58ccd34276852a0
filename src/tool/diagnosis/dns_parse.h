// Figures from the output of the name lookup commands: dig on Linux and
// nslookup on Windows in any display language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace diagnosis {

struct DnsLookup {
  // The address of the name server asked (without port); empty when the
  // output does not say.
  std::string server;
  // Whether the server answered at all (a reply, even NXDOMAIN).
  bool answered = false;
  // The tool said plainly that no server answered (dig's "connection timed
  // out; no servers could be reached" or "communications error", nslookup's
  // time-out lines): the resolver is unreachable, which is evidence too.
  bool no_reply = false;
  // The server said the name does not exist.
  bool nxdomain = false;
  // The reply's status as dig names it ("NOERROR", "NXDOMAIN", "SERVFAIL",
  // "REFUSED", ...); from nslookup only "NOERROR" (addresses came) or
  // "NXDOMAIN"; empty without an answer.
  std::string status;
  // The A and AAAA answers, in the order printed.
  std::vector<std::string> addresses;
  // When the name is an alias: the name asked first, then each name it
  // points to in turn, ending at the canonical name; empty otherwise. No
  // trailing dots.
  std::vector<std::string> cname_chain;
};

// Whether the output said anything the lookup rules can stand on: an
// answer (even NXDOMAIN), addresses, or a plain "no server answered". Output
// in an unknown form, an error text or nothing at all is no evidence.
inline bool Understood(const DnsLookup& l) { return l.answered || !l.addresses.empty() || l.no_reply; }

// Reads the output of "dig NAME": the status of the header line, the
// ANSWER SECTION, the SERVER line, or for no reply the server of the
// "communications error to" lines.
DnsLookup ParseDig(std::string_view output);

// Reads the output of "nslookup NAME" on Windows. The first block names the
// server (its line with an address); the answer block's fields are read by
// shape, not by their possibly translated labels: addresses are answers,
// the first name is the canonical name, later names ("Aliases") lead to it.
// A line starting with "***" is a failure; "Non-existent domain" (English
// in every language) marks NXDOMAIN. Lines may end in CR LF.
DnsLookup ParseNslookup(std::string_view output);

}  // namespace diagnosis

/*
 * Implements a net::Transport for tests whose replies come from a function. RoundTrip copies the
 * request, reads out and closes its body, records it under mu_, and plays the chosen reply to the
 * handler as a real exchange does: connection, response head, body, then the after_body hook.
 */
#include "testing/scripted_transport.h"

#include "base/io.h"

namespace testing_support {

ScriptedReply Reply(int status, std::string content_type, std::string body, int64_t content_length) {
  ScriptedReply r;
  r.status = status;
  if (!content_type.empty()) r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  r.content_length = content_length;
  return r;
}

net::RoundTripResult ScriptedTransport::RoundTrip(net::Request& req, net::ResponseHandler& h) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.url = req.url;
  rec.host = req.host;
  rec.connect_to = req.connect_to;
  rec.header = req.header;
  rec.content_length = req.content_length;
  // The body is read before make_ runs, so the reply can depend on it; a read error ends the
  // exchange with no response.
  if (req.body) {
    rec.has_body = true;
    base::Error err = base::ReadAll(*req.body, rec.body);
    (void)req.body->Close();
    if (err.failed()) return {err, false, {}};
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(rec);
  }
  ScriptedReply r = make_(rec);
  // A fail text ends the exchange before the handler sees anything.
  if (!r.fail.empty()) return {base::Error::New(r.fail), false, {}};
  if (!r.conn.remote_ip.empty()) h.OnConnected(r.conn.remote_ip, r.conn.remote_port);
  net::Response resp;
  resp.status_code = r.status;
  resp.status = r.status_text.empty() ? std::to_string(r.status) : r.status_text;
  for (const auto& [k, v] : r.headers) resp.header.Add(k, v);
  // -2 gives the body's size, so "abc" declares 3; -1 passes through as undeclared.
  resp.content_length = r.content_length == -2 ? static_cast<int64_t>(r.body.size()) : r.content_length;
  h.OnResponse(resp);
  if (!r.body.empty()) {
    // A body error still reports a response, with 0 bytes counted and after_body not run.
    if (base::Error err = h.OnBody(r.body); err.failed()) return {err, true, r.timings, 0, r.conn};
  }
  if (r.after_body) r.after_body();
  return {base::Error(), true, r.timings, static_cast<int64_t>(r.body.size()), r.conn};
}

std::vector<RecordedRequest> ScriptedTransport::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

}  // namespace testing_support

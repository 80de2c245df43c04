/*
 * Turns a page call into a job, queues it on one of two thread pools and answers it when a pool
 * thread has run it. On that thread the job goes hop by hop through the scope check, one transfer
 * and the redirect rules, until an answer is final. The body goes through a target, held in memory
 * for a fetch or written to a file for a download, which is restarted at every hop. The pools and
 * their threads share one Shared object, so its options must be in place before the pools exist
 * and must outlive them.
 */
#include "shell/plugins/http_plugin.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "net/curl_https.hpp"
#include "net/https_transfer.hpp"
#include "shell/grants.hpp"
#include "shell/plugins/file_io.hpp"
#include "shell/plugins/http_pool.hpp"
#include "shell/plugins/http_request.hpp"

namespace zorvane::shell {

namespace {

constexpr int kMaxRedirects = 10;

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A deny pattern wins over any allow pattern, and a URL that matches neither list is refused, so
// an empty scope admits nothing.
bool in_scope(const Scope& scope, const std::string& url) {
  for (const auto& pattern : scope.deny)
    if (glob_match(pattern, url)) return false;
  for (const auto& pattern : scope.allow)
    if (glob_match(pattern, url)) return true;
  return false;
}

using Clock = std::chrono::steady_clock;

// Whole seconds print without a fraction, 15000 ms as "15s". Otherwise the trailing zeros are cut:
// 1500 ms gives "1.500000", then "1.5s". The fraction is never all zeros here, so no bare point is
// left behind.
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  std::string text = std::to_string(static_cast<double>(limit.count()) / 1000.0);
  text.erase(text.find_last_not_of('0') + 1);
  return text + "s";
}

std::string size_text(std::size_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

using Job = FetchJob;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Where the final answer's body goes; a redirect's body goes nowhere.
class BodyTarget {
 public:
  virtual ~BodyTarget() = default;
  // A chunk of the answer whose head is `head`.
  virtual Result<net::BodyNext> take(std::string_view chunk, const net::TransferHead& head,
                                     const HttpRequest& request) = 0;
  // A new hop starts: what the last one left is dropped.
  virtual void restart() = 0;
  // The final answer, complete: its body's members of the reply.
  virtual Result<void> finish(long status, Json& out) = 0;
};

// The whole body, for the page: limited by `maxBodyBytes` and the cap.
class MemoryBody final : public BodyTarget {
 public:
  explicit MemoryBody(std::size_t cap) : cap_(cap) {}
  Result<net::BodyNext> take(std::string_view chunk, const net::TransferHead&, const HttpRequest& request) override {
    // `maxBodyBytes`: the bytes up to it, and the transfer ends there.
    if (request.max_body && *request.max_body <= cap_) {
      // With a limit of 10 and 8 bytes held, room is 2: a chunk of 5 adds 2 bytes and ends the
      // transfer. A chunk of exactly 2 lets it go on, since the body may end there; a further
      // chunk then finds room 0 and stops it. The min keeps the unsigned subtraction from
      // wrapping. A `maxBodyBytes` above the cap skips this branch, so the cap's error applies.
      std::size_t room = *request.max_body - std::min(*request.max_body, body_.size());
      if (chunk.size() >= room) {
        body_.append(chunk.substr(0, room));
        return chunk.size() == room ? net::BodyNext::more : net::BodyNext::enough;
      }
    }
    if (body_.size() + chunk.size() > cap_)
      return fail("response too large: " + request.url + " sent more than " + size_text(cap_));
    body_.append(chunk);
    return net::BodyNext::more;
  }
  void restart() override { body_.clear(); }
  Result<void> finish(long, Json& out) override {
    out["body"] = encode_base64(body_);
    return {};
  }

 private:
  std::size_t cap_;
  std::string body_;
};

// A success's body, streamed into the file; anything else's is read and dropped.
class FileBody final : public BodyTarget {
 public:
  explicit FileBody(std::filesystem::path path) : path_(std::move(path)) {}
  Result<net::BodyNext> take(std::string_view chunk, const net::TransferHead& head, const HttpRequest&) override {
    // The status is known before the first chunk, so a redirect or an error page never opens a
    // writer.
    if (!is_success(head.status)) return net::BodyNext::more;
    if (!writer_) {
      auto created = AtomicFileWriter::create(path_, 0644);
      if (!created) return fail(created.error());
      writer_.emplace(std::move(*created));
    }
    if (auto written = writer_->write(chunk); !written) return fail(written.error());
    size_ += chunk.size();
    return net::BodyNext::more;
  }
  // Dropping the writer without a commit abandons what it held, and the size must go back to zero
  // with it, or the reply would count bytes of an earlier hop.
  void restart() override {
    writer_.reset();
    size_ = 0;
  }
  Result<void> finish(long status, Json& out) override {
    // A refused or expired link saved nothing: the page says why.
    if (!is_success(status)) {
      writer_.reset();
      return fail("HTTP " + std::to_string(status));
    }
    // No chunk arrived, so take() never made a writer; one is made here so that an empty success
    // still yields an empty file.
    if (!writer_) {  // an empty body
      auto created = AtomicFileWriter::create(path_, 0644);
      if (!created) return fail(created.error());
      writer_.emplace(std::move(*created));
    }
    // Only this commit completes the download. The size joins the reply after it succeeded, so a
    // failed commit reports an error and no size.
    auto committed = writer_->commit();
    writer_.reset();
    if (!committed) return committed;
    out["size"] = size_;
    return {};
  }

 private:
  std::filesystem::path path_;
  std::optional<AtomicFileWriter> writer_;
  std::uint64_t size_ = 0;
};

}  // namespace

struct HttpPlugin::Shared {
  HttpPluginOptions options;

  Error timed_out(const Job& job, const std::string& url) const {
    return fail("request timed out after " + seconds_text(job.limit) + ": " + url);
  }

  // One hop: the request to its URL, no redirect followed.
  Result<net::TransferAnswer> perform(Job& job, const HttpRequest& request, BodyTarget& body) {
    // Each hop gets only what is left of the whole limit: with 15 s in total and 4 s spent on
    // waiting and earlier hops, 11 s remain. A job that used up its time in the queue fails here
    // without connecting.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - Clock::now());
    if (remaining.count() <= 0) return timed_out(job, request.url);
    net::HttpsTransfer transfer(request.url);
    const trust::CertificatePolicy* policy = options.certificates.get();
    // Pinning is decided anew for this hop's host, so a redirect from a pinned host to another one
    // loses the pinned treatment. Without a policy nothing is pinned.
    bool pinned = policy && policy->pins(transfer.host_key());
    // The transfer is given pointers and references to the request, the job, the options and the
    // body target; they must stay alive and in place until perform() returns.
    transfer.method(request.method)
        .body(request.body ? &*request.body : nullptr)
        .decompress()
        .limits({remaining, options.limits.connect, std::nullopt})
        .certificates(policy, pinned, options.ca_file)
        .addresses(&options.address_allowed, &options.resolve)
        .reuse(options.connections.get())
        .cancel(&job.cancelled, "request cancelled")
        .on_body(
            [&](std::string_view chunk, const net::TransferHead& head) { return body.take(chunk, head, request); });
    for (const auto& [name, value] : request.headers) transfer.header(name, value);
    // The remaining time was cut to whole milliseconds, so the timer can fire just before the
    // deadline; the 50 ms below allow for that. A 30 s connect limit that ends a 15 min request
    // early keeps the transfer's own error.
    auto answer = transfer.perform();
    // Curl's own timer ends the transfer at the deadline (a connect limit ends it earlier).
    if (!answer && transfer.timed_out() && Clock::now() + std::chrono::milliseconds(50) >= job.deadline)
      return timed_out(job, request.url);
    return answer;
  }

  Result<void> admit(const Scope& scope, const std::string& url) const {
    if (!in_scope(scope, url)) return fail("url not allowed on the configured scope: " + url);
    return net::check_https_url(url);
  }

  Result<Json> fetch(Job& job) {
    if (job.download_path) {
      FileBody file(*job.download_path);
      return fetch(job, file);
    }
    MemoryBody memory(options.limits.max_response_bytes);
    return fetch(job, memory);
  }

  // Runs the hops of one job and returns the reply of the last. The request is moved out of the
  // job and then rewritten from hop to hop, so a job can be fetched only once.
  Result<Json> fetch(Job& job, BodyTarget& body) {
    HttpRequest request = std::move(job.request);
    for (int hop = 0;; ++hop) {
      // Checked inside the loop, because a redirect target comes from the server and must pass the
      // same scope and https rules as the page's URL.
      auto admitted = admit(job.scope, request.url);
      if (!admitted) return fail(admitted.error());
      body.restart();
      auto response = perform(job, request, body);
      if (!response) return fail(response.error());
      long s = response->status;
      // A redirect status without a target, and any other 3xx such as 304, counts as a final
      // answer.
      bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !response->redirect_url.empty();
      if (!redirect) {
        Json headers = Json::object();
        for (const auto& [name, value] : response->headers) {
          if (headers.contains(name)) {
            // A JSON object holds one value per name, so repeated headers are joined in order: "a"
            // and "b" become "a, b".
            headers[name] = headers[name].get<std::string>() + ", " + value;
          } else {
            headers[name] = value;
          }
        }
        Json out = Json::object();
        out["status"] = s;
        out["statusText"] = response->reason();
        out["headers"] = std::move(headers);
        out["url"] = request.url;
        if (auto finished = body.finish(s, out); !finished) return fail(finished.error());
        return out;
      }
      // Hop counts from 0, so ten redirects are followed and eleven requests made at most; a
      // redirect in the eleventh answer fails.
      if (hop == kMaxRedirects) return fail("error sending request for url (" + request.url + "): too many redirects");
      // As browsers do: 303, and 301/302 after a POST, continue as a GET without a body.
      if (s == 303 || ((s == 301 || s == 302) && request.method == "POST")) {
        // HEAD stays HEAD, as a GET would fetch a body nobody asked for. 307 and 308, and a 302
        // after a PUT, skip this block and keep both method and body.
        if (request.method != "HEAD") request.method = "GET";
        request.body.reset();
      }
      // Credentials never travel to another host.
      if (net::host_key_from_https_url(response->redirect_url) != net::host_key_from_https_url(request.url)) {
        // The headers are removed from the request itself, so they stay gone even if a later hop
        // returns to the first host. Names are compared in lower case because the page may spell
        // them in any case.
        std::erase_if(request.headers, [](const auto& h) {
          auto name = ascii_lower(h.first);
          return name == "authorization" || name == "cookie";
        });
      }
      request.url = response->redirect_url;
    }
  }

  // Where a request waits for a thread: pinned hosts apart from the others.
  FetchPool& pool_for(const HttpRequest& request) const {
    // The choice rests on the first URL alone; a redirect to another host stays on the thread it
    // has.
    const trust::CertificatePolicy* policy = options.certificates.get();
    std::string key = net::host_key_from_https_url(request.url);
    return policy && policy->pins(key) ? *pinned_pool : *other_pool;
  }

  // Last: their end waits for the request threads, which use the members above.
  std::unique_ptr<FetchPool> pinned_pool;
  std::unique_ptr<FetchPool> other_pool;
};

HttpPlugin::HttpPlugin(HttpPluginOptions options) : shared_(std::make_shared<Shared>()) {
  net::prepare_https();
  shared_->options = std::move(options);
  // The work holds a plain pointer: a shared one would make Shared own itself through its pools,
  // and it would never be freed.
  auto work = [shared = shared_.get()](Job& job) { return shared->fetch(job); };
  shared_->pinned_pool = std::make_unique<FetchPool>(shared_->options.limits.threads, work);
  shared_->other_pool = std::make_unique<FetchPool>(shared_->options.limits.threads, work);
}

// Request threads use the app handle (through the certificate policy, and for the
// answers), which goes right after the plugins: the pool cancels everything and waits.
HttpPlugin::~HttpPlugin() {
  shared_->pinned_pool->close();  // both pools' requests end at once, then both are awaited
  shared_->other_pool->close();
  shared_->pinned_pool.reset();
  shared_->other_pool.reset();
}

void HttpPlugin::handle(PluginCall call) {
  const std::string& op = call.operation;
  auto request_id = [&]() -> std::optional<std::int64_t> {
    if (!call.args.is_object()) return std::nullopt;
    auto id = call.args.find("requestId");
    if (id == call.args.end() || !id->is_number_integer()) return std::nullopt;
    return id->get<std::int64_t>();
  };

  if (op == "fetch" || op == "download") {
    auto job = std::make_shared<Job>();
    auto read = read_http_request(call.args);
    if (!read) return call.responder.reject(read.error());
    if (op == "download") {
      auto path = call.args.find("path");
      if (path == call.args.end() || !path->is_string()) return call.responder.reject("path must be a string");
      std::string text = path->get<std::string>();
      // The resolved path is compared with the chosen ones and is also the one stored, so the file
      // written is the file that was checked. Without a list of chosen paths every download is
      // refused.
      auto resolved = resolve_for_scope(text);
      if (!resolved || !shared_->options.chosen || !shared_->options.chosen->contains(*resolved))
        return call.responder.reject("forbidden path: " + text);
      job->download_path = *resolved;
    }
    job->request = std::move(*read);
    job->scope = std::move(call.scope);
    job->responder = call.responder;
    job->id = request_id();
    // The page can only shorten the limit: with the default 15 min, a timeout of 5000 ms gives 5 s
    // and one of an hour still gives 15 min. The deadline is set before queueing, so waiting
    // counts.
    job->limit = std::min(shared_->options.limits.total, job->request.timeout.value_or(shared_->options.limits.total));
    job->deadline = Clock::now() + job->limit;
    // The job must be complete by now, since a thread may take it at once. When queueing fails no
    // thread will answer it, so it is rejected here.
    auto queued = shared_->pool_for(job->request).enqueue(job);
    if (!queued) call.responder.reject(queued.error());
    return;
  }
  if (op == "fetch_cancel") {
    // The id does not tell which pool has the request, so both are asked. A missing or unknown id
    // cancels nothing and is still answered with null.
    if (auto id = request_id()) {
      shared_->pinned_pool->cancel(*id);
      shared_->other_pool->cancel(*id);
    }
    return call.responder.resolve(nullptr);
  }
  if (op == "fetch_cancel_body") return call.responder.resolve(nullptr);
  if (op == "fetch_send" || op == "fetch_read_body")
    return call.responder.reject("plugin:http|" + op + " is not supported: fetch answers with the whole response");
  call.responder.reject("unknown operation plugin:http|" + op);
}

}  // namespace zorvane::shell

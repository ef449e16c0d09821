#include "push/long_poll_dir.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "net/event_loop.h"
#include "web/file_resource.h"
#include "web/request.h"

#include <chrono>

namespace dravo::push {

const char* const kLongPollTestPage =
    "<html><form action=\"1\" method=\"post\"><input type=\"text\" name=\"msg\">"
    "<button>Submit</button></form></body></html>";

namespace {

base::Logger& log()
{
    return base::logger("longpoll");
}

std::chrono::steady_clock::duration seconds(double value)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(value));
}

net::HttpResponse script(const std::string& callback, const base::Json& reply)
{
    net::HttpResponse answer;
    answer.headers.set("Content-Type", "text/javascript");
    answer.body = callback + "(";
    base::appendJson(answer.body, reply);
    answer.body += ")";
    return answer;
}

} // namespace

bool isSafeCallback(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '.' || c == '[' ||
                        c == ']';
        if (!ok)
            return false;
    }
    return true;
}

/// One topic: its held polls in arrival order, the queue of recent messages, and the timers
/// that empty the queue and end the topic. Its timers and held polls keep it alive, so a topic
/// removed from the directory finishes what it holds.
class LongPollTopic : public std::enable_shared_from_this<LongPollTopic> {
public:
    LongPollTopic(std::string name, LongPollDir& owner)
        : name_(std::move(name)), owner_(owner),
          bound_(static_cast<std::size_t>(owner.config_.integer("longpoll.queueSize")))
    {
    }

    void start() { restartDestruct(); }

    void poll(const std::shared_ptr<net::Exchange>& exchange, const web::Request& request)
    {
        restartDestruct();
        const std::string callback = request.get("callback", "");
        if (!isSafeCallback(callback)) {
            exchange->respond(web::plainAnswer(400));
            return;
        }
        const auto last = request.find("last");
        if (lastMsg_ && last && *last != lastGuid_) {
            base::Json reply = base::Json::object();
            reply["msg"] = base::Json::array();
            for (const base::Json& entry : queue_) {
                reply["id"] = entry.at("id");
                for (const base::Json& m : entry.at("msg").items())
                    reply["msg"].push(m);
                if (entry.at("id").text() == *last)
                    reply["msg"] = base::Json::array();
            }
            exchange->respond(script(callback, reply));
            return;
        }
        Held held{exchange, callback, nullptr};
        held.timer = owner_.loop_.callLater(
            seconds(owner_.config_.real("longpoll.requestTime")),
            // A held poll keeps its topic alive, also after the topic has left the directory.
            [self = shared_from_this(), exchange = std::weak_ptr<net::Exchange>(exchange)] {
                self->timeout(exchange.lock());
            });
        held_.push_back(std::move(held));
    }

    void publish(const base::Json& msg)
    {
        lastGuid_ = base::uuid4();
        base::Json entry = base::Json::object();
        entry["id"] = lastGuid_;
        entry["msg"] = base::Json::array();
        entry["msg"].push(msg);
        lastMsg_ = entry;
        std::vector<Held> held;
        held.swap(held_);
        for (Held& poll : held) {
            poll.timer->cancel();
            try {
                poll.exchange->respond(script(poll.callback, entry));
            } catch (...) {
                log().exception("Answer a held poll of {}", name_);
            }
        }
        if (queue_.size() >= bound_ && !queue_.empty())
            queue_.pop_front();
        if (bound_ > 0)
            queue_.push_back(std::move(entry));
        restartReset();
    }

private:
    struct Held {
        std::shared_ptr<net::Exchange> exchange;
        std::string callback;
        std::shared_ptr<net::TimerHandle> timer;
    };

    void timeout(const std::shared_ptr<net::Exchange>& exchange)
    {
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->exchange == exchange) {
                held_.erase(it);
                net::HttpResponse answer;
                answer.status = 204;
                exchange->respond(std::move(answer));
                return;
            }
        }
    }

    void restartDestruct()
    {
        if (destructTimer_)
            destructTimer_->cancel();
        destructTimer_ =
            owner_.loop_.callLater(seconds(owner_.config_.real("longpoll.resourceTime")),
                                   [weak = weak_from_this(), dir = owner_.weak_from_this()] {
                                       auto self = weak.lock();
                                       auto owner = dir.lock();
                                       if (!self || !owner)
                                           return;
                                       // A newer topic of the same name stays.
                                       auto it = owner->topics_.find(self->name_);
                                       if (it != owner->topics_.end() && it->second == self)
                                           owner->topics_.erase(it);
                                   });
    }

    void restartReset()
    {
        if (resetTimer_)
            resetTimer_->cancel();
        resetTimer_ = owner_.loop_.callLater(seconds(owner_.config_.real("longpoll.resourceTime")),
                                             [weak = weak_from_this()] {
                                                 if (auto self = weak.lock()) {
                                                     self->resetTimer_.reset();
                                                     self->queue_.clear();
                                                 }
                                             });
    }

    std::string name_;
    LongPollDir& owner_;
    std::size_t bound_;
    std::vector<Held> held_;
    std::string lastGuid_;
    std::optional<base::Json> lastMsg_;
    std::deque<base::Json> queue_;
    std::shared_ptr<net::TimerHandle> destructTimer_;
    std::shared_ptr<net::TimerHandle> resetTimer_;
};

LongPollDir::LongPollDir(const base::Config& config, net::EventLoop& loop)
    : config_(config), loop_(loop)
{
}

LongPollDir::~LongPollDir() = default;

std::shared_ptr<LongPollTopic> LongPollDir::topic(const std::string& name)
{
    auto& entry = topics_[name];
    if (!entry) {
        entry = std::make_shared<LongPollTopic>(name, *this);
        entry->start();
    }
    return entry;
}

void LongPollDir::serve(std::shared_ptr<net::Exchange> exchange, std::string_view rest)
{
    std::optional<web::Request> request;
    try {
        request.emplace(exchange->request());
    } catch (const base::ValueError&) {
        exchange->respond(web::plainAnswer(400));
        return;
    }
    // One segment names the topic; segments after it are not looked at.
    std::string_view segment = rest.empty() ? rest : rest.substr(1);
    segment = segment.substr(0, segment.find('/'));
    const std::string name = base::percentDecode(segment);
    const std::string& method = request->method();
    if (name.empty()) {
        if (method != "GET" && method != "HEAD") {
            exchange->respond(web::plainAnswer(405));
            return;
        }
        log().debug("Get static");
        net::HttpResponse page;
        page.headers.set("Content-Type", "text/html; charset=utf-8");
        page.body = kLongPollTestPage;
        exchange->respond(std::move(page));
        return;
    }
    if (method == "GET") {
        topic(name)->poll(exchange, *request);
    } else if (method == "POST") {
        auto msg = request->find("msg");
        if (!msg) {
            exchange->respond(web::plainAnswer(400));
            return;
        }
        topic(name)->publish(base::Json(*msg));
        net::HttpResponse answer;
        answer.status = 302;
        answer.headers.set("Location", "/longpoll/");
        exchange->respond(std::move(answer));
    } else {
        exchange->respond(web::plainAnswer(405));
    }
}

void LongPollDir::dispatch(const std::string& topic, const base::Json& msg)
{
    auto it = topics_.find(topic);
    if (it != topics_.end())
        it->second->publish(msg);
}

} // namespace dravo::push

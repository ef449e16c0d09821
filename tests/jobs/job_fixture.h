#pragma once

#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "base/registry.h"
#include "jobs/job_record.h"
#include "jobs/job_status.h"
#include "jobs/job_store.h"
#include "net/event_loop.h"
#include "net/mail_outbox.h"
#include "net/smtp_client.h"
#include "net/thread_pool.h"
#include "push/pub_sub.h"
#include "push/push_server.h"
#include "records/design.h"
#include "records/groups.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/store_fixture.h"
#include "support/eventually.h"
#include "support/serial_executor.h"
#include "support/smtp_sink.h"
#include "web/application.h"
#include "web/request.h"
#include "web/request_handler.h"
#include "web/services.h"
#include "web/task_queue.h"

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dravo::testing {

/// `extra` holds further top-level sections, such as the page set-up of handler tests.
inline base::Json jobConfig(int smtpPort, const base::Json& extra = base::Json::object())
{
    base::Json tree = base::parseJson(R"({
        "runId": "run-4711",
        "server": {"producer": ""},
        "user": {"CHANNEL_NAME_KEY": "channel-key"},
        "mail": {"fromAddr": "Labels <labels@example.com>"},
        "pubsub": {"relay": ""}
    })");
    tree["email"] = base::parseJson(R"({"smtpServer": "127.0.0.1", "smtpUser": "",
        "smtpPassword": "", "sender": "server@example.com", "requireAuthentication": false,
        "requireTransportSecurity": false})");
    tree["email"]["smtpPort"] = smtpPort;
    for (const auto& [key, value] : extra.members())
        tree[key] = value;
    return tree;
}

/// Keeps every message the publish front hands over.
class RecordingServer : public push::PushServer {
public:
    void dispatch(const std::string& topic, const base::Json& msg) override
    {
        std::lock_guard lock(mutex);
        messages.emplace_back(topic, msg);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, base::Json>> messages;
};

/// A retry (`jobs::MailRetry`, `jobs::ProductionRetry`) whose passes run on a pool of its own.
/// The pool refuses work once stopped, as the server's pools do, and stops before the retry
/// goes, so that no pass outlives it.
template <class Retry>
struct PooledRetry {
    /// `make` builds the retry from the pool's executor.
    template <class Make>
    explicit PooledRetry(Make make)
        : retry(make([this](std::function<void()> work) {
              if (!pool.post(std::move(work)))
                  throw base::Error("the pool has stopped");
          }))
    {
    }
    ~PooledRetry() { pool.stop(); }

    net::ThreadPool pool{1, "retry"};
    Retry retry;
};

/// Printers by id, as the printer records would give them.
class FakePrinters : public jobs::PrinterLookup {
public:
    std::optional<jobs::PrinterAddress> findPrinter(const std::string& id) const override
    {
        auto it = printers.find(id);
        if (it == printers.end())
            return std::nullopt;
        return it->second;
    }
    std::map<std::string, jobs::PrinterAddress> printers;
};

/// A local device that records what it was given and runs `onDeliver` on the storing thread.
class FakeDevice : public jobs::JobTarget {
public:
    void deliver(const jobs::JobQueue& job) override
    {
        delivered.push_back(job);
        threads.push_back(std::this_thread::get_id());
        if (onDeliver)
            onDeliver(job);
    }
    std::vector<jobs::JobQueue> delivered;
    std::vector<std::thread::id> threads;
    std::function<void(const jobs::JobQueue&)> onDeliver;
};

/// A job store over a database in a fresh folder, with a publish front whose messages are
/// recorded, a task queue on which the production steps that the store queues are recorded, a mail
/// outbox that sends to an SMTP sink on loopback, fake printers and local devices that can be
/// plugged in.
class JobServer : public StoreFixture {
public:
    explicit JobServer(const base::Json& extra = base::Json::object())
        : config(jobConfig(sink.port(), extra)), blobs(db), pubSub(config),
          mail(net::MailSettings::fromConfig(config))
    {
        store::createTables(db, {});
        records::createTables(db);
        jobs::createTables(db);
        blobs.createTables();
        pubSub.addServer(recorder);
        pubSub.setLoop(loop);
        loopThread = std::thread([this] { loop.run(); });
        app = std::make_unique<web::Application>(web::RouteList{}, registry, services);
        tasks = std::make_unique<web::TaskQueue>(*app, config.runId());
        tasks->start(executor.executor());
        store = std::make_unique<jobs::JobStore>(config, db, blobs, pubSub, *tasks, outbox,
                                                 printers, devices);
        store->onNewJob([this](const std::string& id) {
            std::lock_guard lock(producedMutex);
            produced.push_back(id);
        });
    }

    ~JobServer()
    {
        tasks->stop();
        executor.drain();
        loop.post([this] { loop.stop(); });
        loopThread.join();
    }

    /// The messages published so far, once the loop has delivered them.
    std::vector<std::pair<std::string, base::Json>> published()
    {
        std::promise<void> done;
        loop.post([&] { done.set_value(); });
        done.get_future().wait();
        std::lock_guard lock(recorder->mutex);
        return recorder->messages;
    }

    /// The ids of the jobs whose production steps have run so far, in order.
    std::vector<std::string> producedTasks()
    {
        executor.drain();
        std::lock_guard lock(producedMutex);
        return produced;
    }

    /// The mails the sink has received, once `count` are there or a minute has passed.
    std::vector<base::Json> mails(std::size_t count)
    {
        eventually([&] { return sink.mails().size() >= count; });
        return sink.mails();
    }

    std::string channel(const std::string& id) { return jobs::getChannelName(config, id); }

    /// A job of `owner` in `status`, not yet stored.
    jobs::JobQueue job(const std::string& owner, std::string_view status)
    {
        jobs::JobQueue j = jobs::JobQueue::make();
        j.owner = owner;
        j.status = std::string(status);
        j.description = "Shelf labels";
        j.size = 0;
        return j;
    }

    std::optional<jobs::JobQueue> get(const std::string& id)
    {
        return store::getByKeyName<jobs::JobQueue>(db, id);
    }

    /// Stores a blob and gives its key.
    std::string blob(const std::string& key, const std::string& content)
    {
        store::BlobInfo info;
        info.key_name = key;
        info.mime_type = "application/pdf";
        blobs.putInfo(info);
        blobs.write(key, content);
        return key;
    }

    SmtpSink sink;
    base::Config config;
    store::BlobStore blobs;
    net::EventLoop loop;
    std::thread loopThread;
    std::shared_ptr<RecordingServer> recorder = std::make_shared<RecordingServer>();
    push::PubSub pubSub;
    std::mutex producedMutex;
    std::vector<std::string> produced; // guarded by producedMutex
    base::Registry registry;
    web::Services services;
    std::unique_ptr<web::Application> app;
    SerialExecutor executor;
    std::unique_ptr<web::TaskQueue> tasks;
    net::SmtpClient mail;
    net::ThreadPool mailPool{1, "mail"};
    net::MailOutbox outbox{mail, mailPool};
    FakePrinters printers;
    jobs::LocalTargets devices;
    std::unique_ptr<jobs::JobStore> store;
};

} // namespace dravo::testing

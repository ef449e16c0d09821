#pragma once

#include "base/config.h"
#include "base/json.h"
#include "net/event_loop.h"
#include "production/master_labels.h"
#include "push/pub_sub.h"
#include "push/push_server.h"
#include "records/design.h"
#include "store/model.h"
#include "store/store_fixture.h"

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dravo::testing {

/// Keeps every message the publish front hands over.
class MasterChannels : public push::PushServer {
public:
    void dispatch(const std::string& topic, const base::Json& msg) override
    {
        std::lock_guard lock(mutex);
        messages.emplace_back(topic, msg);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, base::Json>> messages;
};

/// Master records in a fresh database, their owner, and a publish front whose messages are
/// recorded.
class MasterFixture : public StoreFixture {
public:
    explicit MasterFixture(base::Json tree = base::parseJson(R"({"pubsub": {"relay": ""}})"))
        : config(std::move(tree)), pubSub(config), masters(db, pubSub)
    {
        store::createTables(db, {});
        records::createTables(db);
        pubSub.addServer(channels);
        pubSub.setLoop(loop);
        loopThread = std::thread([this] { loop.run(); });
    }

    ~MasterFixture()
    {
        loop.post([this] { loop.stop(); });
        loopThread.join();
    }

    /// Stores a record of kind `status` whose content is `code`.
    void addRecord(const std::string& id, const std::string& code,
                   std::string_view status = records::design_status::Master)
    {
        records::Design d = records::Design::make(id, "owner", status);
        d.name = "line 1";
        d.code = code;
        store::put(db, d);
    }

    /// The content of a record as stored.
    std::string storedCode(const std::string& id)
    {
        return store::getByKeyName<records::Design>(db, id)->code.value_or("");
    }

    /// The messages published so far, once the loop has delivered them.
    std::vector<std::pair<std::string, base::Json>> published()
    {
        std::promise<void> done;
        loop.post([&] { done.set_value(); });
        done.get_future().wait();
        std::lock_guard lock(channels->mutex);
        return channels->messages;
    }

    base::Config config;
    push::PubSub pubSub;
    production::MasterLabels masters;
    std::shared_ptr<MasterChannels> channels = std::make_shared<MasterChannels>();
    net::EventLoop loop;
    std::thread loopThread;
};

} // namespace dravo::testing

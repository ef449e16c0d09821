// A small service on the generic service base, for the tests: its body waits until it is
// stopped, and shows where it ran and what it was configured with.
#include "ops/service_base.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace {

class LabelService : public dravo::ops::ServiceBase {
public:
    LabelService()
    {
        svcName = "QlxTestService";
        svcDisplayName = "QLX Test Service";
        svcDescription = "Test body of the service base";
        svcDeps = {"tcpip"};
        options = {{"-p", "port", "8080", "Port to serve"}, {"-v", "", std::nullopt, "Verbose"}};
    }

protected:
    void ServiceRun() override
    {
        std::ofstream("ran.txt") << std::filesystem::current_path().string() << "\n"
                                 << getOption("port", "none").value() << "\n";
        if (std::getenv("SERVICE_FAIL"))
            throw std::runtime_error("the body failed on purpose");
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stop_; });
    }

    void ServiceStop() override
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        stopped_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    LabelService service;
    return service.ServiceMain(argc, argv);
}

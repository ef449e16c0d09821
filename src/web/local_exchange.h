#pragma once

#include "net/exchange.h"

#include <memory>
#include <mutex>
#include <utility>

namespace dravo::web {

/// An exchange without a socket: the request is made in process and the answer is kept for
/// the caller. A stream opened on it collects what is written until it is closed.
class LocalExchange : public net::Exchange {
public:
    explicit LocalExchange(net::HttpRequest request) : request_(std::move(request)) {}

    const net::HttpRequest& request() const override { return request_; }
    net::HttpBody takeBody() override { return std::exchange(request_.body, {}); }
    void respond(net::HttpResponse response) override;
    std::shared_ptr<net::ResponseStream> openStream(int status, net::HttpHeaders headers) override;
    bool answered() const override;

    /// The answer so far: the response given, or the status, headers and data of an opened
    /// stream. A request that was never answered gives 500.
    net::HttpResponse result() const;

private:
    class Stream;
    net::HttpRequest request_;
    mutable std::mutex mutex_;
    bool answered_ = false;
    net::HttpResponse response_;
    std::shared_ptr<Stream> stream_;
};

} // namespace dravo::web

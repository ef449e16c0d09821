#pragma once

#include "designs/design_content.h"
#include "label/description/design_source.h"

#include <cstdint>
#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::app {

/// Reads stored designs as a label worker does, from the server's "/cacheGet" over HTTP.
/// An id the server does not know reads as no content; SystemError when the server does not
/// answer or gives any other status (a refused run id, a server error).
class HttpDesignSource : public label::DesignSource {
public:
    explicit HttpDesignSource(designs::DataSource source) : source_(std::move(source)) {}
    std::optional<std::string> getDesignBlob(std::string_view id) override;

private:
    designs::DataSource source_;
};

/// The set-up message of this server's label workers: the name of its configuration file, from
/// which each worker loads the same configuration, its run id, which "/cacheGet" asks for, and
/// the address of that "/cacheGet" (`dataSource`).
std::string labelWorkerSetup(const base::Config& config, const std::string& dataSource);

/// Where label workers read designs: `datasource.url`, or when that is empty, "/cacheGet" of
/// this server's plain HTTP listener (`web.plainServer`), on loopback when it listens on every
/// interface. `listening` is the port that listener was given (for port 0), or 0 when it is not
/// open. ValueError when the address is empty and there is no such listener with a port.
std::string dataSourceUrl(const base::Config& config, std::uint16_t listening = 0);

/// The life of a label worker process (the program started with the worker flag): loads the
/// configuration named in the set-up message, logs by `logging.confProcessors`, reads designs
/// from `datasource.url`, reads the server's database without ever writing it, builds its own
/// font catalogue, then performs productions until the server closes its socket. The exit code.
int runLabelWorker();

} // namespace dravo::app

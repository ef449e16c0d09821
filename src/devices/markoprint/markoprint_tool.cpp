#include "devices/markoprint/markoprint_tool.h"

#include "base/config.h"
#include "base/error.h"
#include "devices/markoprint/pdf_to_marko.h"
#include "devices/tool_command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <ostream>

namespace dravo::devices::markoprint {

namespace {

constexpr int kFailure = 1;

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw base::SystemError(path + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw base::SystemError(path + ": cannot be written");
}

} // namespace

int markoprintTestMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    CLI::App cli("Markoprint Test", args.empty() ? "dravo-markoprint" : args.front());
    int resolution = 360;
    std::string pdf, raw;
    cli.add_option("--resolution", resolution, "Resolution in dpi")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    cli.add_option("pdf", pdf, "PDF file (Input)")->required();
    cli.add_option("raw", raw, "Raw file (Output)")->required();

    if (const std::optional<int> code = parseToolArguments(
            cli,
            std::vector<std::string>(args.size() > 1 ? args.begin() + 1 : args.end(), args.end()),
            out, err))
        return *code;
    try {
        writeFile(raw, pdfToMarko(base::readFile(pdf), resolution));
        return 0;
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return kFailure;
    }
}

} // namespace dravo::devices::markoprint

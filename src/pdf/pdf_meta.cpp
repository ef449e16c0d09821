/*
 * Keeps one process-wide metadata record behind a mutex; reads return a copy and writes replace
 * the whole record, so no reference to the shared record leaves this code.
 */
#include "pdf/pdf_meta.h"

#include "base/config.h"
#include "base/version.h"
#include "font/font_search_path.h"

#include <mutex>

namespace dravo::pdf {

namespace {

std::mutex metaMutex;

PdfMeta& current()
{
    static PdfMeta meta{std::string("DRAVO ") + base::kBuildVersion, "DRAVO", "", "", ""};
    return meta;
}

} // namespace

PdfMeta pdfMeta()
{
    std::lock_guard lock(metaMutex);
    return current();
}

void setPdfMeta(PdfMeta meta)
{
    std::lock_guard lock(metaMutex);
    current() = std::move(meta);
}

void RLPatch(const base::Config& config)
{
    font::addFontSearchPath("fonts");
    // Starting from the current record keeps creator, author, subject and keywords; only producer
    // changes.
    PdfMeta meta = pdfMeta();
    meta.producer = "DRAVO " + config.buildVersion();
    setPdfMeta(std::move(meta));
}

} // namespace dravo::pdf

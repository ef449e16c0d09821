#pragma once

#include "base/config.h"
#include "base/json.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdf_file_writer.h"
#include "support/sample_pdf.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace dravo::testing {

inline std::string zlibStream(const std::string& text)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9);
    out.resize(size);
    return out;
}

/// A shelf-label job PDF of `pages` pages, page n being (100 + n) points wide so that copies
/// can be told apart, with `labels` (JSON text, in its order) as the metadata attachment.
inline std::string shelfJobPdf(int pages, const std::string& labels)
{
    std::vector<SamplePage> list;
    for (int i = 1; i <= pages; ++i) {
        SamplePage page;
        page.width = 100 + i;
        page.height = 50;
        page.content = "0 0 40 20 re f";
        list.push_back(page);
    }
    const pdf::PdfFileReader source(samplePdf(list));
    pdf::PdfFileWriter writer;
    for (int i = 0; i < pages; ++i)
        writer.addPage(source, i);
    writer.addAttachment("esl.json.gz", zlibStream(R"({"type": "ESL", "labels": )" + labels + "}"));
    return writer.write();
}

/// The width of each page of a PDF, in points.
inline std::vector<int> pageWidths(const std::string& pdf)
{
    const pdf::PdfFileReader reader(pdf);
    std::vector<int> out;
    for (int i = 0; i < reader.getNumPages(); ++i)
        out.push_back(static_cast<int>(reader.pageBox(i, pdf::PageBox::Media).width()));
    return out;
}

/// Width, height, bit depth and colour type from a PNG's header, read byte by byte.
struct PngHeader {
    unsigned width = 0, height = 0;
    int depth = 0, colourType = 0;
};

inline PngHeader pngHeader(const std::string& png)
{
    auto be = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(png.at(at))) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(png.at(at + 1))) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(png.at(at + 2))) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(png.at(at + 3)));
    };
    if (png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR")
        return {};
    return {be(16), be(20), png.at(24), png.at(25)};
}

/// A stand-in for the outside sender program, a script in `dir`. It keeps what it was given
/// in `dir`: "request.json" (the request), "args.json" (its arguments and the request file's
/// mode) and "runs" (one line a run); it answers every key of the request with the status
/// that "answer.json" gives it (key to status, "*" for the rest; "Ok" without the file), or
/// writes "answer.raw" unchanged when that file is there.
class StandInSender {
public:
    StandInSender()
    {
        script = dir.write("stand-in-sender", R"(#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
arg, req, rsp = sys.argv[1:4]
with open(os.path.join(here, "runs"), "a") as f:
    f.write("run\n")
request = open(req, "rb").read()
open(os.path.join(here, "request.json"), "wb").write(request)
json.dump({"args": sys.argv[1:], "mode": os.stat(req).st_mode & 0o777,
           "rspMode": os.stat(rsp).st_mode & 0o777}, open(os.path.join(here, "args.json"), "w"))
raw = os.path.join(here, "answer.raw")
if os.path.exists(raw):
    open(rsp, "wb").write(open(raw, "rb").read())
    sys.exit(3)
answers = {"*": "Ok"}
if os.path.exists(os.path.join(here, "answer.json")):
    answers = json.load(open(os.path.join(here, "answer.json")))
keys = json.loads(request)
json.dump({k: {"status": answers.get(k, answers.get("*"))} for k in keys}, open(rsp, "w"))
sys.exit(5)
)");
        ::chmod(script.c_str(), 0755);
    }

    base::Json config(const std::string& base = "02") const
    {
        return base::JsonObject{{"sender", script}, {"senderArg", "--t40"}, {"defaultBase", base}};
    }
    void answer(const std::string& json) const { dir.write("answer.json", json); }
    void answerRaw(const std::string& text) const { dir.write("answer.raw", text); }
    std::string request() const { return base::readFile(dir / "request.json"); }
    base::Json args() const { return base::parseJson(base::readFile(dir / "args.json")); }
    int runs() const
    {
        if (!std::filesystem::exists(dir / "runs"))
            return 0;
        const std::string text = base::readFile(dir / "runs");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    TempDir dir;
    std::string script;
};

/// Points TMPDIR at a fresh folder for the life of the object, so that the exchange files of
/// a send can be counted.
class ScopedTmpDir {
public:
    /// `folder` names a folder below the fresh one to use instead ("with blank").
    explicit ScopedTmpDir(const std::string& folder = "")
        : path(folder.empty() ? dir.path() : dir.path() / folder)
    {
        std::filesystem::create_directories(path);
        const char* old = std::getenv("TMPDIR");
        if (old)
            saved = old;
        hadOld = old != nullptr;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (hadOld)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    /// The exchange files ("req..." and "rsp...") in the folder.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("req") || name.starts_with("rsp"))
                out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir;
    std::filesystem::path path;
    std::string saved;
    bool hadOld = false;
};

} // namespace dravo::testing

// Reading job data must stay linear in the number of records: a job of 100,000 labels takes
// about ten times as long as one of 10,000, and holds memory in proportion to its file.
// "peak/file" is the most memory the read held at once, over the size of the file.
#include "data/archive_fixture.h"
#include "data/read_csv_job.h"
#include "data/read_json_job.h"
#include "data/read_xls_job.h"
#include "data/read_xml_job.h"
#include "support/heap_count.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

using namespace dravo;

// Text of the name field for record i. All four file makers take it from here, so every reader
// meets the same names.
std::string item(std::size_t i)
{
    return "article " + std::to_string(i);
}

// The other makers repeat these values field for field, so the formats can be compared: record 20
// becomes "20,article 20,3,12.5,4000000000020", its quantity being 20 % 17 = 3.
std::string csvFile(std::size_t n)
{
    std::string out = "no,name,qty,price,code\n";
    for (std::size_t i = 0; i < n; ++i)
        out += std::to_string(i) + "," + item(i) + "," + std::to_string(i % 17) + ",12.5," +
               std::to_string(4000000000000 + i) + "\n";
    return out;
}

std::string jsonFile(std::size_t n)
{
    std::string out = R"({"batch": "B1", "items": [)";
    // The comma goes before each record but the first, so n = 0 still gives a valid empty array.
    // The std::string around the first raw literal is needed because two char pointers cannot be
    // added.
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? ", " : "") + std::string(R"({"no": )") + std::to_string(i) + R"(, "name": ")" +
               item(i) + R"(", "qty": )" + std::to_string(i % 17) +
               R"(, "price": 12.5, "code": ")" + std::to_string(4000000000000 + i) + "\"}";
    return out + "]}";
}

std::string xmlFile(std::size_t n)
{
    std::string out = "<orders batch=\"B1\">\n";
    for (std::size_t i = 0; i < n; ++i)
        out += " <order no=\"" + std::to_string(i) + "\"><name>" + item(i) + "</name><qty>" +
               std::to_string(i % 17) + "</qty><price>12.5</price><code>" +
               std::to_string(4000000000000 + i) + "</code></order>\n";
    return out + "</orders>\n";
}

/// A plain xlsx workbook of one sheet, texts as shared strings, as office programs write it.
std::string xlsxFile(std::size_t n)
{
    // The five header texts take indexes 0 to 4 of the shared strings, which is why the name of
    // record i is found at i + 5 further down.
    std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                          "main\"><si><t>no</t></si><si><t>name</t></si><si><t>qty</t></si>"
                          "<si><t>price</t></si><si><t>code</t></si>";
    std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                        "2006/main\"><sheetData><row r=\"1\">";
    // Header cells A1 to E1. Type "s" makes the cell value an index into the shared strings, so
    // cell C1 holds 2 and reads as "qty".
    for (int c = 0; c < 5; ++c)
        sheet += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + "1\" t=\"s\"><v>" +
                 std::to_string(c) + "</v></c>";
    sheet += "</row>";
    for (std::size_t i = 0; i < n; ++i) {
        // Sheet rows count from 1 and the header has row 1, so record 0 stands in row 2.
        std::string r = std::to_string(i + 2);
        strings += "<si><t>" + item(i) + "</t></si>";
        // Only the name cell refers to a shared string; the other four hold their numbers
        // directly. Record 0 gives B2 the index 5, which is "article 0".
        sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(i) +
                 "</v></c><c r=\"B" + r + "\" t=\"s\"><v>" + std::to_string(i + 5) +
                 "</v></c><c r=\"C" + r + "\"><v>" + std::to_string(i % 17) + "</v></c><c r=\"D" +
                 r + "\"><v>12.5</v></c><c r=\"E" + r + "\"><v>" +
                 std::to_string(4000000000000 + i) + "</v></c></row>";
    }
    strings += "</sst>";
    sheet += "</sheetData></worksheet>";
    const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string workbook = "<workbook xmlns:r=\"" + ns +
                                 "\"><sheets><sheet name=\"Orders\" sheetId=\"1\" "
                                 "r:id=\"rId1\"/></sheets></workbook>";
    // The targets are relative to the xl folder and must match the entry names given to zipOf.
    // rId1 ties the sheet named "Orders" to its part.
    const std::string rels =
        "<Relationships><Relationship Id=\"rId1\" Type=\"" + ns +
        "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + ns +
        "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";

    return data::test::zipOf({{"xl/workbook.xml", workbook},
                              {"xl/_rels/workbook.xml.rels", rels},
                              {"xl/sharedStrings.xml", strings},
                              {"xl/worksheets/sheet1.xml", sheet}});
}

// Builds the file once, outside the timed loop, then reads it whole in each iteration with a new
// Reader. labelPath tells the reader where the records lie in the text that make produces, so the
// two must be changed together.
template <class Reader>
void readJob(benchmark::State& state, std::string (*make)(std::size_t), const char* labelPath)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string file = make(n);
    std::size_t peak = 0;
    for (auto _ : state) {
        // The file text is already on the heap here. Subtracting this baseline from the peak
        // leaves what the read itself added.
        const std::size_t before = testing::HeapCount::resetPeak();
        Reader reader;
        reader.setLabelPath(labelPath);
        std::size_t records = 0;
        // Set before parse, which calls it for each record. It does little more than fetch one
        // field, so that the time is mostly the reader's own.
        reader.setCreateLabel([&](data::JobParser& r) {
            r.inc("$labelNo");
            benchmark::DoNotOptimize(r.labelGet("name"));
            ++records;
        });
        reader.parse(file);
        // A path that no longer fits the file would find no records and look very fast; the count
        // turns that into an error.
        if (records != n)
            state.SkipWithError("wrong number of records");
        // Taken while the reader is still alive, so whatever it keeps until its destruction is
        // included. The largest iteration counts.
        peak = std::max(peak, testing::HeapCount::peak() - before);
    }
    // With linear reading, the items per second stay about the same at both sizes.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    // A read that adds 6 MB for a 4 MB file gives 1.5. The size is never zero, as each maker
    // writes at least its header or enclosing text.
    state.counters["peak/file"] = static_cast<double>(peak) / static_cast<double>(file.size());
    state.counters["fileMB"] = static_cast<double>(file.size()) / 1e6;
}

void Csv(benchmark::State& s)
{
    readJob<data::ReadCsvJob>(s, csvFile, "");
}
// The path names the "items" array, which stands beside "batch" in the file; its elements are the
// records.
void Json(benchmark::State& s)
{
    readJob<data::ReadJsonJob>(s, jsonFile, "@items/");
}
// Each order element under the root is one record, with the name as a child element.
void Xml(benchmark::State& s)
{
    readJob<data::ReadXmlJob>(s, xmlFile, "/orders/order/");
}
// The path starts with the sheet's name as the workbook part spells it.
void Xlsx(benchmark::State& s)
{
    readJob<data::ReadXlsJob>(s, xlsxFile, "Orders/");
}

} // namespace

// With --benchmark_repetitions, "min" is the figure to compare on a busy machine: other work
// only ever adds time.
#define DATA_BENCH(reader)                                                                         \
    BENCHMARK(reader)                                                                              \
        ->Arg(10'000)                                                                              \
        ->Arg(100'000)                                                                             \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->ComputeStatistics("min", [](const std::vector<double>& v) {                              \
            return *std::min_element(v.begin(), v.end());                                          \
        })

// A quadratic reader would show a ratio near 100 between the two sizes instead of about 10.
DATA_BENCH(Csv);
DATA_BENCH(Json);
DATA_BENCH(Xml);
DATA_BENCH(Xlsx);

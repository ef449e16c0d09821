// Every symbol is drawn from its bar-font text, as the label canvas draws it, and read back by
// two independent decoders. zbar 0.23 misreads DataBar Expanded after a separator and ZXing
// 1.4 does not read the five-character Expanded symbol of a lone AI 01; each kind is read by
// the decoder that can.
#include "barcode/ean.h"
#include "barcode/rss14.h"
#include "barcode/rss14_expanded.h"
#include "support/decoders.h"
#include "support/module_image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace dravo::barcode;
using namespace dravo::testing;

namespace {

struct Reading {
    std::string text;
    std::string identifier;
};

class BarcodeDecoders : public ::testing::Test {
protected:
    std::string draw(const Modules& modules)
    {
        const std::string path = dir_ / ("symbol" + std::to_string(++count_) + ".png");
        writeModulePng(path, {modules});
        return path;
    }

    /// ZXing's text and symbology identifier; a failure when it finds nothing.
    Reading zxingReads(const Modules& modules, std::string_view format)
    {
        const Decoded d = zxing(draw(modules), format);
        EXPECT_EQ(d.status, 0) << d.output;
        EXPECT_EQ(dravo::testing::zxingField(d.output, "Format"), format) << d.output;
        return {dravo::testing::zxingField(d.output, "Text"),
                dravo::testing::zxingField(d.output, "Identifier")};
    }

    /// zbar's single "TYPE:data" line.
    std::string zbarReads(const Modules& modules)
    {
        const Decoded d = zbar(draw(modules));
        EXPECT_EQ(d.status, 0) << d.output;
        std::string out = d.output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

private:
    TempDir dir_;
    int count_ = 0;
};

/// The GTIN-14 check digit of 13 digits.
std::string withCheckDigit(std::string_view body)
{
    int sum = 0;
    for (std::size_t i = 0; i < body.size(); ++i)
        sum += (body[i] - '0') * (i % 2 == 0 ? 3 : 1);
    return std::string(body) + static_cast<char>('0' + (10 - sum % 10) % 10);
}

} // namespace

TEST_F(BarcodeDecoders, EanScansWithItsCheckDigit)
{
    // One number for each leading digit, so that every parity pattern is read.
    for (std::string_view number :
         {"012345678901", "123456789012", "2000000000001", "3210987654321", "4006381333931",
          "5901234123457", "6291041500213", "7622210449283", "8712345678906", "9780201379624"}) {
        const std::string full = prepareNumber(number, 13);
        const Modules m = eanModules(Ean13(number));
        EXPECT_EQ(zbarReads(m), "EAN-13:" + full);
        const Reading r = zxingReads(m, "EAN-13");
        EXPECT_EQ(r.text, full);
        EXPECT_EQ(r.identifier, "]E0");
    }
    for (std::string_view number : {"9638507", "1234567", "00000000", "55123457"}) {
        const std::string full = prepareNumber(number, 8);
        const Modules m = eanModules(Ean8(number));
        EXPECT_EQ(zbarReads(m), "EAN-8:" + full);
        const Reading r = zxingReads(m, "EAN-8");
        EXPECT_EQ(r.text, full);
        EXPECT_EQ(r.identifier, "]E4");
    }
}

TEST_F(BarcodeDecoders, DataBarOmnidirectional)
{
    for (std::string_view body : {"0000000000000", "0123456789012", "9501234567890",
                                  "1061414100041", "0000000045678", "9999999999999"}) {
        const std::string gtin = withCheckDigit(body);
        Rss14 encoder;
        const Modules m = dataBarModules(encoder.encodeSymbol(gtin));
        EXPECT_EQ(zbarReads(m), "DataBar:01" + gtin);
        const Reading r = zxingReads(m, "DataBar");
        EXPECT_EQ(r.text, gtin);
        EXPECT_EQ(r.identifier, "]e0");
    }
}

TEST_F(BarcodeDecoders, DataBarExpandedMethods)
{
    const struct {
        std::string_view data;
        std::string_view scanned; // what a scanner reports; empty: the data as typed
    } cases[] = {
        {"(01)95012345678903(3103)000123", ""}, // "0100"
        {"(01)95012345678903(3103)032767", ""},
        {"(01)95012345678903(3202)009999", ""}, // "0101"
        {"(01)95012345678903(3203)022767", ""},
        {"(01)90012345678908(3103)032768", ""},      // "0111000" without a date
        {"(01)90012345678908(3209)099999", ""},      // "0111001" without a date
        {"(01)95012345678903(11)210131(3103)012345", // compressed; weight reported first
         "(01)95012345678903(3103)012345(11)210131"},
        {"(01)95012345678903(13)991231(3202)000500", "(01)95012345678903(3202)000500(13)991231"},
        {"(01)95012345678903(15)000100(3105)099999", "(01)95012345678903(3105)099999(15)000100"},
        {"(01)95012345678903(17)211200(3201)012345", "(01)95012345678903(3201)012345(17)211200"},
        {"(01)95012345678903(3103)012345(11)210131", ""}, // the other order: method "1"
        {"(01)95012345678903(3922)12345", ""},            // "01100"
        {"(01)95012345678903(3932)97812345", ""},         // "01101"
        {"(01)05012345678900(10)ABC", ""},                // "1" with another indicator digit
        {"(10)ABC123(21)xyz!%&", ""},                     // "00" through every mode
        {"(91)a*,-./:;<=>?_ b", ""},
        {"(10)12(21)ab(30)12345678", ""},
        {"(10)1234567890ABCDEFGHIJ(21)12345678901234567890", ""}, // 21 data characters
    };
    for (const auto& c : cases) {
        Rss14Expanded encoder;
        const Modules m = dataBarModules(encoder.encodeSymbol(c.data));
        const Reading r = zxingReads(m, "DataBarExpanded");
        EXPECT_EQ(r.text, c.scanned.empty() ? c.data : c.scanned) << c.data;
        EXPECT_EQ(r.identifier, "]e0") << c.data;
    }
}

TEST_F(BarcodeDecoders, DataBarExpandedShortDataScansAsTyped)
{
    // One or two data characters make no symbol, and a last digit placed for a shorter stream
    // than the padded one scans as another number. ZXing refuses AI 99 without data, which
    // zbar reads.
    const struct {
        std::string_view data;
        std::string_view zbar;
    } cases[] = {{"(20)12", "2012"}, {"(10)1", "101"}, {"(10)123", "10123"},
                 {"(10)A", "10A"},   {"(99)", "99"},   {"(10)12345", "1012345"}};
    for (const auto& c : cases) {
        Rss14Expanded encoder;
        const Modules m = dataBarModules(encoder.encodeSymbol(c.data));
        EXPECT_EQ(zbarReads(m), "DataBar-Exp:" + std::string(c.zbar));
        if (c.data != "(99)") {
            EXPECT_EQ(zxingReads(m, "DataBarExpanded").text, c.data);
        }
    }
}

TEST_F(BarcodeDecoders, DataBarExpandedDatesOutsideThePackedFieldScanAsTyped)
{
    for (std::string_view date : {"210132", "211301", "210015", "991232", "210001"}) {
        const std::string data = "(01)95012345678903(11)" + std::string(date) + "(3103)012345";
        Rss14Expanded encoder;
        const Modules m = dataBarModules(encoder.encodeSymbol(data));
        EXPECT_EQ(zxingReads(m, "DataBarExpanded").text, data);
    }
}

TEST_F(BarcodeDecoders, DataBarExpandedLoneGtin)
{
    for (std::string_view gtin : {"95012345678903", "00012345678905", "10614141000415"}) {
        Rss14Expanded encoder;
        const Modules m = dataBarModules(encoder.encodeSymbol("(01)" + std::string(gtin)));
        EXPECT_EQ(zbarReads(m), "DataBar-Exp:01" + std::string(gtin));
    }
}

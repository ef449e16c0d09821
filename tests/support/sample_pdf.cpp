/*
 * Builds a PDF as a list of object bodies, then writes them out while noting where each begins, so
 * that the cross-reference table can be made from real offsets. Object 1 is the catalog and object
 * 2 the page tree; after them each page takes two numbers, its dictionary and then its content
 * stream.
 */
#include "support/sample_pdf.h"

#include <cstdio>

namespace dravo::testing {

std::string samplePdf(const std::vector<SamplePage>& pages)
{
    std::vector<std::string> objects;
    std::string kids;
    const std::size_t firstPage = 3;
    // Page i is object 3 + 2i and its content 4 + 2i, so three pages give the kids 3, 5 and 7. The
    // pushes below must keep this order.
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(firstPage + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const SamplePage& p = pages[i];
        char box[96];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", p.width, p.height);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                          " /Resources " + p.resources + " /Contents " +
                          std::to_string(firstPage + 2 * i + 1) + " 0 R " + p.extra + " >>");
        // The length leaves out the newline put before `endstream`.
        objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" +
                          p.content + "\nendstream");
    }
    std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The extra entry is object 0, the head of the free list.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        // A cross-reference entry is exactly 20 bytes, hence the padded offset and the space
        // before the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

SamplePage markedPage()
{
    // PDF measures y upward, so a block from y 80 to 100 touches the top edge of this page.
    return {200, 100, "0 g\n0 80 40 20 re f\n180 90 20 10 re f\n", "", "<< >>"};
}

} // namespace dravo::testing

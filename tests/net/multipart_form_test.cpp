/*
 * Builds a multipart/form-data body from a plain field and a file and compares it byte by byte
 * with the expected text.
 */
#include "net/multipart_form.h"

#include <gtest/gtest.h>

namespace dravo::net {
namespace {

TEST(MultipartForm, PartsFollowInCallOrderBetweenOneBoundary)
{
    MultipartForm form;
    form.field("page", "3");
    // The length is given because the literal holds a NUL, at which a C string would end: 4 + 1 +
    // 2 = 7 bytes.
    form.file("pdf", "pdf", "application/pdf", std::string("%PDF\0\r\n", 7));
    const std::string type = form.contentType();
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
    const std::string b = type.substr(type.find('=') + 1);
    EXPECT_EQ(form.body(),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"page\"\r\n\r\n3\r\n" + "--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"pdf\"; filename=\"pdf\"\r\n"
                  "Content-Type: application/pdf\r\n\r\n" +
                  std::string("%PDF\0\r\n", 7) + "\r\n--" + b + "--\r\n");
    EXPECT_NE(MultipartForm().contentType(), type); // a fresh boundary each time
}

} // namespace
} // namespace dravo::net

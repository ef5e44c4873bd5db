// The cache of parsed formats: a format text held in a buffer that the run
// rewrites (the key and data FORMAT cards) must be parsed anew when its
// text changes, although it comes back at the same address.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "format/format_parser.h"
#include "format/formatted_records.h"

namespace zeltran {
namespace {

TEST(FormatCache, TextRewrittenInPlaceIsParsedAnew) {
  char buffer[16];
  std::strcpy(buffer, "(I3)");
  const ParsedFormat& first = cached_format(std::string_view(buffer, 4));
  ASSERT_EQ(first.ops.front().width, 3);
  EXPECT_EQ(&cached_format(std::string_view(buffer, 4)), &first);  // the same text: kept
  std::strcpy(buffer, "(I5)");
  EXPECT_EQ(cached_format(std::string_view(buffer, 4)).ops.front().width, 5);
  std::strcpy(buffer, "(I3)");
  EXPECT_EQ(&cached_format(std::string_view(buffer, 4)), &first);
  // A longer text at the same address.
  std::strcpy(buffer, "(2X,I3)");
  EXPECT_EQ(cached_format(std::string_view(buffer, 7)).ops.size(), 3u);
}

TEST(FormatCache, RecordsFollowTheRewrittenText) {
  std::FILE* file = std::tmpfile();
  attach_unit(16, file, "records", false);
  char buffer[8];
  for (const char* text : {"(I3)", "(I6)", "(I3)"}) {
    std::strcpy(buffer, text);
    write_formatted(16, std::string_view(buffer, 4), std::int32_t{42});
  }
  close_unit(16);
  std::rewind(file);
  char got[64] = {};
  const std::size_t n = std::fread(got, 1, sizeof got - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(got, n), " 42\n    42\n 42\n");
}

}  // namespace
}  // namespace zeltran

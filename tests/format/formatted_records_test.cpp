// Formatted records: writing and reading under format texts, checked as
// tables of format, items and the exact records or values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "format/format_parser.h"
#include "format/formatted_records.h"

namespace zeltran {
namespace {

constexpr int out_unit = 16;
constexpr int in_unit = 15;

// One list item of a table case.
struct Item {
  char type;  // 'I', 'R' or 'A'
  std::int32_t integer;
  double real;
  const char* text;
};
Item I(std::int32_t v) { return Item{'I', v, 0.0, nullptr}; }
Item R(double v) { return Item{'R', 0, v, nullptr}; }
Item A(const char* s) { return Item{'A', 0, 0.0, s}; }

std::string slurp(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  int c;
  while ((c = std::getc(file)) != EOF) text.push_back(static_cast<char>(c));
  return text;
}

// The records of one write, each ended by "\n"; `status` gets finish_write's.
std::string written(const char* format, const std::vector<Item>& items, int* status = nullptr) {
  std::FILE* file = std::tmpfile();
  attach_unit(out_unit, file, "records", false);
  begin_write(out_unit, format);
  for (const Item& item : items) {
    if (item.type == 'I') write_item(item.integer);
    else if (item.type == 'R') write_item(item.real);
    else write_item(Text{item.text, static_cast<int>(std::strlen(item.text))});
  }
  const int result = finish_write();
  if (status != nullptr) *status = result;
  close_unit(out_unit);
  std::string text = slurp(file);
  std::fclose(file);
  return text;
}

struct WriteCase {
  const char* format;
  std::vector<Item> items;
  std::string records;
};

void check_writes(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    int status = -1;
    EXPECT_EQ(written(c.format, c.items, &status), c.records) << c.format;
    EXPECT_EQ(status, read_ok) << c.format;
  }
}

#ifdef ZELTRAN_BUILD32
constexpr const char* small_negative_f52 = " 0.00\n";
#else
constexpr const char* small_negative_f52 = "-0.00\n";
#endif

TEST(FormattedWrite, WalkOfTheFormat) {
  check_writes({
      // List exhausted: literals and positions run on to the next data descriptor.
      {"(/1X,1H*,I2,2H* )", {I(7)}, "\n * 7* \n"},
      {"(1H+,5X, 1PG10.3)", {R(1.0e-4)}, "+      1.000E-04\n"},
      {"(1X,I3,1X,1P11G10.3)", {I(5), R(1.5), R(2.5)}, "   5   1.50      2.50    \n"},
      {"(1X)", {}, "\n"},
      {"(/ 1H1)", {}, "\n1\n"},
      {"(1X,1HX,86X,1HX)", {}, std::string(" X") + std::string(86, ' ') + "X\n"},
      {"(I5,:,5H NEXT)", {I(3)}, "    3\n"},
      // Parentheses inside H fields are data.
      {"(2H (,I1,1H))", {I(4)}, " (4)\n"},
      {"(5HSPEC(,I2)", {I(12)}, "SPEC(12\n"},
      // Scale factor inside each repetition of a group.
      {"(1X,I3,1X,2(2X,1PG12.5,   G9.2,1H*,0PF5.2))",
       {I(1), R(123.456), R(0.5), R(0.5), R(2.5e5), R(0.012345), R(-0.25)},
       "   1     123.46     0.50    * 0.50   2.50000E+05 1.23E-02*-0.25\n"},
      // A group of 1000 repetitions stops with the list.
      {"(1X,1000(I2))", {I(1), I(2), I(3)}, "  1 2 3\n"},
      {"(80(1h#)/1h#,30x,18hEnd of Free Output,30x,1h#/80(1h#))", {},
       (std::string(80, '#') + "\n#" + std::string(30, ' ') + "End of Free Output" + std::string(30, ' ') + "#\n" +
        std::string(80, '#') + "\n")},
      // Tabs: T and TL overwrite, TR skips.
      {"(T5,I1,TL3,I1,TR2,I1)", {I(1), I(2), I(3)}, "  2 13\n"},
  });
}

TEST(FormattedWrite, Reversion) {
  check_writes({
      // Resumes at the rightmost first-level group, its repeat count included.
      {"(1X,I1,2(1X,I2))", {I(1), I(2), I(3), I(4), I(5), I(6)}, " 1  2  3\n  4  5\n  6\n"},
      {"(18X,A3,  2I4/(21X,2I4))", {A("ABC"), I(1), I(2), I(3), I(4), I(5)},
       "                  ABC   1   2\n                        3   4\n                        5\n"},
      // Without a group the scan restarts at the beginning.
      {"(1X,I2,I3)", {I(1), I(2), I(3)}, "  1  2\n  3\n"},
      // The scale factor stays in force across the reversion.
      {"(1PG10.3,(G10.3))", {R(1.0e-5), R(1.0e-5), R(1.0e-5)}, " 1.000E-05 1.000E-05\n 1.000E-05\n"},
      {"(G10.3,(1PG10.3,0PG10.3))", {R(1.0e-5), R(1.0e-5), R(1.0e-5), R(1.0e-5)},
       " 0.100E-04 1.000E-05 0.100E-04\n 1.000E-05\n"},
      // The list ends exactly at the reversion point: nothing more.
      {"(1X,I2,(I3))", {I(1), I(2)}, "  1  2\n"},
      // Slashes at the ends and doubled produce empty records.
      {"(/I1//)", {I(1)}, "\n1\n\n\n"},
  });
}

TEST(FormattedWrite, FixedEditing) {
  check_writes({
      {"(F7.0)", {R(12.0)}, "    12.\n"},
      {"(F5.2)", {R(0.5)}, " 0.50\n"},
      {"(F5.2)", {R(-0.5)}, "-0.50\n"},
      {"(F4.2)", {R(-0.5)}, "-.50\n"},
      {"(F5.2)", {R(-0.001)}, small_negative_f52},
      {"(F5.2)", {R(-0.0)}, small_negative_f52},
      // Ties to even on the binary value: 0.125 is exact, 0.135 is not.
      {"(F5.2)", {R(0.125)}, " 0.12\n"},
      {"(F5.2)", {R(0.375)}, " 0.38\n"},
      {"(F5.2)", {R(0.135)}, " 0.14\n"},
      {"(F6.1)", {R(2.25)}, "   2.2\n"},
      {"(F3.1)", {R(123.0)}, "***\n"},
      {"(F2.0)", {R(0.3)}, "0.\n"},
      {"(F1.0)", {R(0.3)}, "*\n"},
      {"(F10.4)", {R(1.0e300)}, "**********\n"},
      {"(F10.4)", {R(-1.5e-5)}, small_negative_f52[0] == '-' ? "   -0.0000\n" : "    0.0000\n"},
      {"(1PF10.4)", {R(1.23456)}, "   12.3456\n"},
      {"(F0.3)", {R(-2.5)}, "-2.500\n"},
  });
}

TEST(FormattedWrite, GeneralEditing) {
  check_writes({
      {"(1PG12.5)", {R(0.0)}, "  0.0000    \n"},
      {"(1PG12.5)", {R(123.456)}, "  123.46    \n"},
      {"(1PG12.5)", {R(0.5)}, " 0.50000    \n"},
      {"(1PG12.5)", {R(0.012345)}, " 1.23450E-02\n"},
      {"(1PG12.5)", {R(2.5e5)}, " 2.50000E+05\n"},
      {"(1PG10.3)", {R(-2.5e-7)}, "-2.500E-07\n"},
      // Rounding that reaches the next decade chooses the form of the rounded value.
      {"(1PG9.2)", {R(9.95)}, "  10.    \n"},
      {"(1PG12.5)", {R(99999.5)}, " 9.99995E+04\n"},
      {"(1PG12.5)", {R(99999.49)}, "  99999.    \n"},
      {"(1PG12.5)", {R(0.0999995)}, " 0.10000    \n"},
      {"(1PG12.5)", {R(1.0e100)}, " 1.00000+100\n"},
      {"(1PG12.5)", {R(-1.0e-100)}, "-1.00000-100\n"},
      {"(G10.3)", {R(1.0e-5)}, " 0.100E-04\n"},
      {"(1PG10.3)", {R(-1.0e5)}, "-1.000E+05\n"},
      {"(1PG9.3)", {R(-1.0e5)}, "*********\n"},
      {"(1PG12.5)", {R(-0.0)}, " -0.0000    \n"},
      {"(G12.5E3)", {R(1.0e-5)}, "0.10000E-004\n"},
  });
}

TEST(FormattedWrite, InfinityNaNIntegersAndText) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  check_writes({
      {"(F5.2,F8.2,F9.2)", {R(inf), R(inf), R(-inf)}, "  InfInfinity-Infinity\n"},
      {"(F4.1,F8.1,F2.1)", {R(-inf), R(-inf), R(-inf)}, "-Inf    -Inf**\n"},
      {"(F5.2,F2.0)", {R(nan), R(nan)}, "  NaN**\n"},
      {"(1PG12.5,1PG12.5)", {R(inf), R(nan)}, "    Infinity         NaN\n"},
      {"(I3,I3,I4,I1)", {I(1000), I(-99), I(-100), I(0)}, "***-99-1000\n"},
      {"(I11)", {I(-2147483647 - 1)}, "-2147483648\n"},
      {"(I4.3,I3.0)", {I(7), I(0)}, " 007   \n"},
      {"(A5,A3,2A4)", {A("ABCD    "), A("ABCD    "), A("NAME    "), A("WORD    ")}, "ABCD ABCNAMEWORD\n"},
      {"(A1,A4)", {A("*"), A("*")}, "*   *\n"},
  });
}

TEST(FormattedWrite, RecordsOfAnyLength) {
  std::vector<Item> items{I(1)};
  for (int k = 0; k < 2000; ++k) items.push_back(R(1.0));
  const std::string text = written("(1x,i4,1x ,2000(1x,1pg12.5))", items);
  ASSERT_EQ(text.size(), 6u + 2000u * 13u + 1u);
  EXPECT_EQ(text.substr(0, 19), "    1    1.0000    ");
}

TEST(FormattedWrite, FailuresAreReported) {
  struct Case {
    const char* format;
    std::vector<Item> items;
    int status;
  };
  const Case cases[] = {
      {"(I2", {I(1)}, read_bad_format},
      {"I2)", {I(1)}, read_bad_format},
      {"(I2,,I3)", {I(1)}, read_bad_format},
      {"(Q5)", {I(1)}, read_bad_format},
      {"(1X)", {I(1)}, read_bad_format},       // no data descriptor for the item
      {"(I2,(1X))", {I(1), I(2)}, read_bad_format},
      {"(F5.2)", {I(1)}, read_type_mismatch},
      {"(I5)", {R(1.0)}, read_type_mismatch},
      {"(F5.2)", {A("AB")}, read_type_mismatch},
      // Runaway formats end instead of hanging or growing without bound.
      {"(99999(99999(99999(1P))),I1)", {I(1)}, read_bad_format},
      {"(99999(99999(999X)),I1)", {I(1)}, read_bad_format},
      {"(99999(99999(99999(1H*))))", {}, read_bad_format},
  };
  for (const Case& c : cases) {
    int status = -1;
    written(c.format, c.items, &status);
    EXPECT_EQ(status, c.status) << c.format;
  }
}

TEST(FormattedWrite, OutputUnitsEndRecordsWithCarriageReturn) {
  std::FILE* file = std::tmpfile();
  attach_unit(out_unit, file, "report", true);
  write_formatted(out_unit, "(1X,I2/)", 5);
  close_unit(out_unit);
  EXPECT_EQ(slurp(file), "  5\r\n\r\n");
  std::fclose(file);
}

TEST(FormatCache, ParsesEachTextOnce) {
  const std::string copy = "(1X,I3)";
  EXPECT_EQ(&cached_format("(1X,I3)"), &cached_format(copy));
  EXPECT_NE(&cached_format("(1X,I3)"), &cached_format("(1X,I4)"));
}

// ---- Reading ---------------------------------------------------------------

// Binds the input unit to a temporary file holding `records` as written.
std::FILE* input_file(const std::string& records) {
  std::FILE* file = std::tmpfile();
  std::fwrite(records.data(), 1, records.size(), file);
  std::rewind(file);
  attach_unit(in_unit, file, "task", false);
  return file;
}

// Reads the items described by `types` ('I', 'R', 'A') under `format` and
// renders them as text: integers and reals with %.17g, words between bars.
std::string read_as_text(const char* format, const char* types, int* status) {
  std::string out;
  std::vector<std::int32_t> ints(std::strlen(types));
  std::vector<double> reals(std::strlen(types));
  std::vector<TextWord> words(std::strlen(types));
  begin_read(in_unit, format);
  for (size_t k = 0; types[k] != 0; ++k) {
    if (types[k] == 'I') read_item(ints[k]);
    else if (types[k] == 'R') read_item(reals[k]);
    else read_item(words[k]);
  }
  *status = end_read();
  char buf[64];
  for (size_t k = 0; types[k] != 0; ++k) {
    if (!out.empty()) out.push_back(' ');
    if (types[k] == 'I') std::snprintf(buf, sizeof buf, "%d", ints[k]);
    else if (types[k] == 'R') std::snprintf(buf, sizeof buf, "%.17g", reals[k]);
    else std::snprintf(buf, sizeof buf, "|%.8s|", words[k].chars);
    out += buf;
  }
  return out;
}

struct ReadCase {
  const char* records;
  const char* format;
  const char* types;
  const char* values;
};

void check_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    std::FILE* file = input_file(c.records);
    int status = -1;
    EXPECT_EQ(read_as_text(c.format, c.types, &status), c.values) << c.format << " on " << c.records;
    EXPECT_EQ(status, read_ok) << c.format << " on " << c.records;
    close_unit(in_unit);
    std::fclose(file);
  }
}

TEST(FormattedRead, FixedFormatsOfThePrograms) {
  check_reads({
      {" 5ABCDEFGH\n", "(I2,2A4,10I2,5F10.0)", "IAAIIIIIIIIIIRRRRR",
       "5 |ABCD    | |EFGH    | 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
      {"-1NAME     1 2-3\n", "(I2,2A4,10I2,5F10.0)", "IAAIII", "-1 |NAME    | |        | 1 2 -3"},
      {"    1.5E-3   1.5-3    1 2 3        12345\n", "(8F10.0)", "RRRR", "0.0015 0.0015 123 12345"},
      {"     1.0D2    -.5e+1       +7.      -0.0\n", "(8F10.0)", "RRRR", "100 -5 7 -0"},
      // A short card reads as if padded with blanks.
      {"       1.0       2.0       3.0       4.0\n", "(8F10.0)", "RRRRRRRR", "1 2 3 4 0 0 0 0"},
      {"5      2.5       7.0\n", "(I1,F9.0,7F10.0)", "IRR", "5 2.5 7"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ\n", "(20A4)", "AAAAAAA",
       "|ABCD    | |EFGH    | |IJKL    | |MNOP    | |QRST    | |UVWX    | |YZ      |"},
      // Reversion moves to the next card, the rest of the last card is skipped.
      {"1 2 3 4 5 6 7 8 9\n1011121314\n", "(8F2.0)", "RRRRRRRRRR", "1 2 3 4 5 6 7 8 10 11"},
      // A carriage return before the line feed belongs to the terminator.
      {"  12\r\n", "(I4)", "I", "12"},
  });
}

TEST(FormattedRead, InputDescriptorsOfUserFormats) {
  check_reads({
      {"  1234  1.5E1    1234\n", "(2PF6.0,F7.0,-1PF8.0)", "RRR", "12.34 15 12340"},
      {"    123456\n", "(F10.2)", "R", "1234.5599999999999"},
      {"    12.345\n", "(F10.2)", "R", "12.345000000000001"},
      {"  1 2 3   \n", "(BZ,F10.0)", "R", "10203000"},
      {"  1 2 3   \n", "(BZ,BN,F10.0)", "R", "123"},
      {"   1.5E1  \n", "(BZ,F10.0)", "R", "1.4999999999999999e+100"},
      {"1 2  9\n", "(BZ,I5,I1)", "II", "10200 9"},
      {"123456789\n", "(T5,I2,TL4,I2,TR1,I1)", "III", "56 34 6"},
      {"12345\n6789\n", "(I2/I3)", "II", "12 678"},
      {"1\n2\n3\n", "(I1,2(/I1))", "III", "1 2 3"},
      {"  -7\n", "(I4)", "I", "-7"},
      {"1.5 2.5 3.5\n", "(E4.0,D4.0,G4.0)", "RRR", "1.5 2.5 3.5"},
      {"2147483647-2147483648\n", "(I10,I11)", "II", "2147483647 -2147483648"},
      // A fields: left-justified in the 8-byte word, or its rightmost 8 columns.
      {"ABCDEFGHIJ\n", "(A10)", "A", "|CDEFGHIJ|"},
      {"ABC\n", "(A10)", "A", "|C       |"},
      {"ABCDEFGH\n", "(A2,A3,A)", "AAA", "|AB      | |CDE     | |FGH     |"},
      // What the reference reads where the input rules are silent.
      {"    -   -.       1.0E+400\n", "(F5.0,F5.0,F15.0)", "RRR", "0 -0 inf"},
  });
}

TEST(FormattedRead, UserFormatFromACard) {
  // A FORMAT card is held as 20 words of four characters and four blanks;
  // the blanks inserted into "3F10.0" change nothing.
  const std::string card = "(2X,F8.0,3F10.0)\n";
  const std::string data = "xx     1.5       2.5       3.5       4.5\n";
  std::FILE* file = input_file(card + data);
  TextWord words[20];
  read_formatted(in_unit, "(20A4)", std::span<TextWord>(words));
  const std::string_view text = user_format_text(words);
  EXPECT_EQ(text.substr(0, 40), "(2X,    F8.0    ,3F1    0.0)            ");
  double v[4] = {};
  read_formatted(in_unit, text, std::span<double>(v));
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], 2.5);
  EXPECT_EQ(v[2], 3.5);
  EXPECT_EQ(v[3], 4.5);
  EXPECT_EQ(records_read(in_unit), 2);
  close_unit(in_unit);
  std::fclose(file);
}

TEST(FormattedRead, FailuresAndTheirClasses) {
  struct Case {
    const char* records;
    const char* format;
    const char* types;
    int status;
  };
  const Case cases[] = {
      {"    1.0  X\n", "(F10.0)", "R", read_bad_real},
      {"       Inf\n", "(F10.0)", "R", read_bad_real},
      {"       NaN\n", "(F10.0)", "R", read_bad_real},
      {"     1.5Q3\n", "(F10.0)", "R", read_bad_real},
      {"     1.5E \n", "(F10.0)", "R", read_bad_real},
      {"      1.5-\n", "(F10.0)", "R", read_bad_real},
      {"        E5\n", "(F10.0)", "R", read_bad_real},
      {"       --1\n", "(F10.0)", "R", read_bad_real},
      {"       1,5\n", "(F10.0)", "R", read_bad_real},
      {"   1.5.3\n", "(F10.0)", "R", read_bad_real},
      {"1.0E+10000\n", "(F10.0)", "R", read_bad_real},
      {"1\t5\n", "(F10.0)", "R", read_bad_real},
      {"  1,2\n", "(I5)", "I", read_bad_integer},
      {"  1.0\n", "(I5)", "I", read_bad_integer},
      {"     -\n", "(I6)", "I", read_bad_integer},
      {"2147483648\n", "(I10)", "I", read_overflow},
      {"-2147483649\n", "(I11)", "I", read_overflow},
      {"ABCD\n", "(A4)", "R", read_type_mismatch},
      {"12\n", "(I2)", "R", read_type_mismatch},
      {"12\n", "(F2.0)", "I", read_type_mismatch},
      {"12\n", "(I2)", "A", read_type_mismatch},
      {"12\n", "2X,F8.0)", "R", read_bad_format},
      {"12\n", "(2X,F8.0", "R", read_bad_format},
      {"12\n", "(4HABCD,F10.0)", "R", read_bad_format},
      {"12\n", "(F0.0)", "R", read_bad_format},
      {"12\n", "()", "R", read_bad_format},
      {"", "(8F10.0)", "R", read_end_of_file},
      {"", "(8F10.0)", "", read_end_of_file},
      {"1.0\n", "(8F10.0)", "RRRRRRRRR", read_end_of_file},
      {"1\n", "(I1/I1)", "II", read_end_of_file},
      {"1\n", "(99999(99999(99999(BZ))),I1)", "I", read_bad_format},
      {"1\n", "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((I1)))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))", "I", read_bad_format},
  };
  for (const Case& c : cases) {
    std::FILE* file = input_file(c.records);
    int status = -1;
    read_as_text(c.format, c.types, &status);
    EXPECT_EQ(status, c.status) << c.format << " on " << c.records;
    close_unit(in_unit);
    std::fclose(file);
  }
}

TEST(FormattedRead, EachReadStartsAtTheNextRecord) {
  std::FILE* file = input_file("1 2\n3 4\n");
  std::int32_t a = 0, b = 0;
  read_formatted(in_unit, "(I1)", a);
  read_formatted(in_unit, "(I1)", b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  int status = -1;
  read_as_text("(I1)", "I", &status);
  EXPECT_EQ(status, read_end_of_file);
  close_unit(in_unit);
  std::fclose(file);
}

// ---- Diagnostics that end the run -----------------------------------------

std::string temp_path(const char* name) {
  return std::string(::testing::TempDir()) + name;
}

TEST(FormattedRecordsDeathTest, FailedReadNamesLineAndLeavesTheReportAsWritten) {
  const std::string task = temp_path("fmt_task.txt");
  const std::string report = temp_path("fmt_report.txt");
  std::FILE* f = std::fopen(task.c_str(), "wb");
  std::fputs(" 1\n 2\n  X\n", f);
  std::fclose(f);
  auto run = [&] {
    open_input_unit(5, task.c_str());
    open_output_unit(6, report.c_str());
    write_formatted(6, "(1H1,5HTITLE)");
    std::int32_t k = 0;
    for (int n = 0; n < 3; ++n) read_formatted(5, "(I3)", k);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2),
              "At line 3 of file .*fmt_task.txt \\(unit = 5\\)\nRuntime error: Bad value during integer read");
  std::FILE* r = std::fopen(report.c_str(), "rb");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(slurp(r), "1TITLE\r\n");
  std::fclose(r);
}

TEST(FormattedRecordsDeathTest, DiagnosticsOfEachClass) {
  const std::string task = temp_path("fmt_task2.txt");
  std::FILE* f = std::fopen(task.c_str(), "wb");
  std::fputs("  12345678901\n", f);
  std::fclose(f);
  struct Case {
    const char* format;
    char type;
    int reads;
    const char* message;
  };
  const Case cases[] = {
      {"(A4)", 'A', 2, "At line 2 of file .*\nRuntime error: End of file"},
      {"(I13)", 'I', 1, "At line 1 of file .*\nRuntime error: Value overflowed during integer read"},
      {"(A4)", 'R', 1, "Runtime error: Expected REAL for item 1 in formatted transfer, got A"},
      {"(I2,Q3)", 'I', 1, "Runtime error: Unexpected format token\n\\(I2,Q3\\)\n    \\^"},
      {" I2)", 'I', 1, "Runtime error: Missing initial left parenthesis in format\n I2\\)\n \\^"},
  };
  for (const Case& c : cases) {
    auto run = [&] {
      open_input_unit(5, task.c_str());
      double x = 0.0;
      std::int32_t k = 0;
      TextWord w{};
      for (int n = 0; n < c.reads; ++n) {
        if (c.type == 'R') read_formatted(5, c.format, x);
        else if (c.type == 'A') read_formatted(5, c.format, w);
        else read_formatted(5, c.format, k);
      }
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), c.message) << c.format;
  }
}

TEST(FormattedRecordsDeathTest, FailedWritesEndTheRun) {
  auto full_disk = [] {
    open_output_unit(6, "/dev/full");
    for (int n = 0; n < 10000; ++n) write_formatted(6, "(1X,I6)", n);
    close_unit(6);
  };
  EXPECT_EXIT(full_disk(), ::testing::ExitedWithCode(2), "Runtime error: cannot write file /dev/full");
  auto bad_format = [] {
    std::FILE* file = std::tmpfile();
    attach_unit(6, file, "report", true);
    write_formatted(6, "(1X,I2", 5);
  };
  EXPECT_EXIT(bad_format(), ::testing::ExitedWithCode(2), "Runtime error: FORMAT error\n\\(1X,I2\n      \\^");
}

}  // namespace
}  // namespace zeltran

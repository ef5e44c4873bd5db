// The report unit on a temporary file of its own, and the records written to
// it read back (CR LF removed, carriage-control characters kept).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/formatted_records.h"
#include "input/storage.h"

namespace zeltran::testing {

class ReportCapture {
 public:
  ReportCapture() = default;
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  ~ReportCapture() { discard(); }

  // Binds the report unit to a new, empty file.
  void open() {
    discard();
    char name[] = "/tmp/zeltran-reportXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    std::FILE* file = ::fdopen(fd, "wb");
    ASSERT_NE(file, nullptr);
    path_ = name;
    attached_ = true;
    attach_unit(output_unit, file, "report", true);
  }

  // Closes the unit and returns its records; every record must end with CR LF.
  std::vector<std::string> records() {
    close();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
      out.push_back(all.substr(at, end - at));
    }
    EXPECT_EQ(at, all.size()) << "every record ends with CR LF";
    return out;
  }

  // Closes the unit if it is still bound and removes the file.
  void discard() {
    close();
    if (!path_.empty()) std::remove(path_.c_str());
    path_.clear();
  }

 private:
  void close() {
    if (attached_) close_unit(output_unit);
    attached_ = false;
  }

  std::string path_;
  bool attached_ = false;
};

}  // namespace zeltran::testing

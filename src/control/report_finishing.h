// Report finishing: the report is written as line-printer records and
// rewritten once, at the normal end of the run, into plain text.
#pragma once

namespace zeltran {

// Result of finish_report: 0 when the report was rewritten; 1 when the report
// could not be read, 2 when the finished text could not be written or put in
// place.  On failure the unfinished report stays as it was.
int finish_report(const char* report_path);

}  // namespace zeltran

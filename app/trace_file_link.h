#pragma once
// The trace file joined to the window (--trace=FILE): every event the
// window's line trace records goes to the file's writer, and what the
// writer has to tell (its queue overflowed, a write error stopped the file)
// is shown where the operator looks: the status bar, the log and the line
// trace itself. The writer must outlive the window (it stays the trace's
// sink); the link must not (its destructor stops the writer's posts to it).

#include "console/tform1.h"
#include "trace/trace_file_writer.h"

namespace app {

class TraceFileLink {
 public:
  TraceFileLink(console::TForm1& form, trace::TraceFileWriter& file);
  ~TraceFileLink();
  TraceFileLink(const TraceFileLink&) = delete;
  TraceFileLink& operator=(const TraceFileLink&) = delete;

 private:
  trace::TraceFileWriter& file_;
};

}  // namespace app

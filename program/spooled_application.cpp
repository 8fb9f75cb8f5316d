// The spooled application of one call.
#include "program/spooled_application.h"

#include <ctime>

namespace korveld {

// The two callbacks capture this and use spool_, log_ and last_, which are declared before file_
// and so outlive it.
SpooledApplication::SpooledApplication(Spool& spool, CallLog& log, const std::string& spool_dir)
    : spool_(spool), log_(log),
      file_(ApplicationFile::Opened(
          spool_dir,
          [this](FilePart part) {
              return spool_.OpenPart(part == FilePart::General, std::time(nullptr));
          },
          [this](FilePart, bool complete) {
              if (const auto path = spool_.PartWritten(complete)) {
                  last_ = *path;
                  log_.Event("application saved: " + *path);
              } else if (complete) {
                  // A complete part without a path is logged as not moved, and last_ keeps its
                  // earlier value.
                  log_.Event("application not moved: " + spool_.error());
              }
          }))
{
}

void SpooledApplication::KeepOpen()
{
    if (const auto kept = spool_.Abandon()) {
        last_ = *kept;
        log_.Event("application kept incomplete: " + *kept);
    } else if (spool_.open()) {
        // Nothing was kept though the spool is still open; with nothing open, the call ends
        // without a log line.
        log_.Event("application left in " + spool_.WorkPath() + ": " + spool_.error());
    }
}

} // namespace korveld

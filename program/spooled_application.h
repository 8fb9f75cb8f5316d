// An application written into a spool (a door's or the browser's) for one call: the file the
// program writes through, each part's outcome in the call's log, and the end of the call.
#pragma once

#include <string>

#include "apply/application_file.h"
#include "vt/call_log.h"
#include "vt/spool.h"

namespace korveld {

class SpooledApplication {
  public:
    SpooledApplication(Spool& spool, CallLog& log, const std::string& spool_dir);
    SpooledApplication(const SpooledApplication&) = delete;
    SpooledApplication& operator=(const SpooledApplication&) = delete;

    // The file the program writes: each part opened in the spool, its outcome logged
    // ("application saved: PATH", or why it was not moved).
    const ApplicationFile& file() const { return file_; }
    // At the call's end: what is still open is kept as `.APP.incomplete` (or why not), logged.
    void KeepOpen();
    // The spool file the call left: the saved or kept one's path, else "no application".
    const std::string& last() const { return last_; }

  private:
    Spool& spool_;
    CallLog& log_;
    std::string last_ = "no application";
    ApplicationFile file_;
};

} // namespace korveld

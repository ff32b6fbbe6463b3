#pragma once
// The history phase of a run, and its warning line.
#include <string>

#include "organizer/records.hpp"

namespace organizer {

// Appends the run's record to the library's history under the library's lock: the old records
// are read and written anew one at a time, and the new file replaces the old only when whole and
// flushed. A history that cannot be read is left as it is; one that does not parse is set aside
// and a new one started. Never throws: a failure is the warning line.
void append_to_history(const std::string& root, ImportRecord record);

// "Warning: failed to write import history: {what}" on standard error.
void warn_history(const std::string& what);

}  // namespace organizer

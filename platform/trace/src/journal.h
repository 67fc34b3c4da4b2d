// The journal sink of the trace: which records go there and the fields each
// carries. Private to the trace library (and its tests).
// Thread-safety: every function is safe on any thread.
#ifndef QV_TRACE_JOURNAL_H
#define QV_TRACE_JOURNAL_H

#include <cstdint>
#include <string>
#include <vector>

namespace tessel_base::journal {

// The catalogue message a record reports (a packaged error's).
struct CatalogueMessage {
  const char* catalogue;  // may be null
  int32_t set;
  int32_t number;
  int32_t errorId;
};

// True when standard error is the journal's stream, as systemd sets it up
// for a service: $JOURNAL_STREAM names the device and inode of fd 2. A
// process started by hand, or by a test with its output in a file, gets
// false, and its records stay in the trace file only.
bool stderrIsJournal();

// The fields of one record, "NAME=value" each: MESSAGE, PRIORITY (3 for the
// "Errors" category, 6 otherwise), COMPONENT, CATEGORY, SYSLOG_IDENTIFIER
// (ident, when not empty) and, for a catalogue message, MESSAGE_ID (one
// 128-bit identifier per catalogue set and number, in hex) with
// QV_CATALOGUE, QV_MSG_SET, QV_MSG_NUM and QV_ERROR_ID.
std::vector<std::string> fields(const std::string& ident, const std::string& component,
                                const std::string& category, const std::string& text,
                                const CatalogueMessage* msg);

// The record of fields in the journal's native protocol: "NAME=value\n"
// for each field, or, when the value holds a newline, "NAME\n", the value's
// length as 8 bytes little-endian, the value and "\n". Empty when a field
// has no name (no "=", or nothing before it): the journal would refuse it.
std::string encode(const std::vector<std::string>& fields);

// Sends one record's fields to the journal socket at socketPath (a
// datagram; a record too large for one goes as a sealed memory file passed
// on the socket). False when it could not be sent.
bool sendTo(const std::string& socketPath, const std::vector<std::string>& fields);

// Sends one record's fields to the journal; a journal that is not there
// loses the record (the trace file still has it).
void send(const std::vector<std::string>& fields);

}  // namespace tessel_base::journal

#endif  // QV_TRACE_JOURNAL_H

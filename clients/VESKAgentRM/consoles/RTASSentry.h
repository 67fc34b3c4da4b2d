// The reader of the firmware console slots H0..HF of this partition.
// On this product's stand-in machine a slot is the file
// "$QV_ROOT/proc/device-tree/rtas/console-slots/<name>" (docs/simulated-
// machine.md); without QV_ROOT, or without that folder, the machine has no
// firmware access.
// Thread-safety: _OXELList is written only by _initLists (under
// _OXELList_write_mutex) at construction; QueryRTAS reads it unlocked: no
// writer exists once the constructor has returned.
#ifndef VESK_RTASSENTRY_H
#define VESK_RTASSENTRY_H

#include <list>
#include <string>

#include "qv_mutex.h"
#include "slot_source.h"

class RTASSentry : public SlotSource {
 public:
  RTASSentry();
  ~RTASSentry() override = default;
  RTASSentry(const RTASSentry&) = delete;
  RTASSentry& operator=(const RTASSentry&) = delete;

  // Appends the text of every non-empty slot to info_list, H0 first (the
  // list is never cleared). 0 after all slots; 1 as soon as a read reports
  // no firmware access (what was appended stays). A slot that cannot be read
  // is traced and skipped.
  int QueryRTAS(std::list<std::string>& info_list) override;
  // Reads one slot into buffer (2048 bytes, all zero on entry): 0 read (an
  // empty buffer: slot not in use), -1 no firmware access on this machine,
  // another value when this slot cannot be read (1: the slot name is not
  // one of the list, 2: the slot file is not readable).
  int readRTASInfo(const char* OXELname, char* buffer);

  // The slot names, H0..H9, HA..HF, then an empty entry.
  const char (&slotNames() const)[17][3] { return _OXELList; }

 protected:
  void _initLists();

 private:
  qv::Mutex _OXELList_write_mutex;  // held by the one writer of _OXELList
  char _OXELList[17][3];
};

#endif  // VESK_RTASSENTRY_H

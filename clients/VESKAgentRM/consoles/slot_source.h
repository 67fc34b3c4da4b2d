// The source of the console slot strings a polling step reads: the firmware
// reader (RTASSentry) on a real or simulated machine, or a test's stand-in.
// Thread-safety: QueryRTAS is called by the polling thread only.
#ifndef VESK_SLOT_SOURCE_H
#define VESK_SLOT_SOURCE_H

#include <list>
#include <string>

class SlotSource {
 public:
  virtual ~SlotSource() = default;
  // Appends the text of every non-empty slot to info_list, first slot first
  // (the list is never cleared). 0 after all slots; 1 as soon as the source
  // reports that the machine has no firmware access (what was appended
  // stays).
  virtual int QueryRTAS(std::list<std::string>& info_list) = 0;
};

#endif  // VESK_SLOT_SOURCE_H

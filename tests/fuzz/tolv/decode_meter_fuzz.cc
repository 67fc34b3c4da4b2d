// Fuzz target: the decoder's size accounting. The first four bytes are a
// memory limit, the rest a payload. A decode that succeeds stayed within the
// limit and counted at least what the message holds in its vectors; with
// no bound the meter never refuses what decodes without one, and what it
// counts part by part stays within the bound charged at once for small
// payloads.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wire.h"

namespace {

using tolv::wire::Message;

// A floor of what m holds: its elements times their sizes.
size_t heldFloor(const Message& m) {
  size_t n = m.names.size() * sizeof(std::string) + m.handles.size() * sizeof(qv_resource_handle_t) +
             m.attrs.size() * sizeof(tolv::wire::Attr) + m.ids.size() * sizeof(int32_t) +
             m.classes.size() * sizeof(tolv::wire::ClassDef) + m.items.size() * sizeof(tolv::wire::Item);
  for (const auto& c : m.classes)
    n += c.attrs.size() * sizeof(tolv::wire::AttrDef) + c.actions.size() * sizeof(tolv::wire::ActionDef);
  for (const auto& it : m.items)
    n += it.handles.size() * sizeof(qv_resource_handle_t) + it.attrs.size() * sizeof(tolv::wire::Attr) +
         it.data.size() * sizeof(qv::Value) + it.attr_defs.size() * sizeof(tolv::wire::AttrDef) +
         it.action_defs.size() * sizeof(tolv::wire::ActionDef) + it.acl.size();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t limit = ((size_t{data[0]} << 16) | (size_t{data[1]} << 8) | data[2]) << (data[3] & 7);
  const char* p = reinterpret_cast<const char*>(data + 4);
  const size_t len = size - 4;
  std::string why;
  Message m;
  tolv::wire::DecodeMeter meter(limit);
  const bool ok = tolv::wire::decodePayload(p, len, &m, &why, &meter);
  if (ok && meter.used() > limit) abort();
  if (ok && heldFloor(m) > meter.used()) abort();
  Message plain;
  const bool plain_ok = tolv::wire::decodePayload(p, len, &plain, &why);
  if (ok && !plain_ok) abort();  // a bound only ever refuses more
  tolv::wire::DecodeMeter unbounded(SIZE_MAX, /*exact=*/true);
  Message again;
  const bool again_ok = tolv::wire::decodePayload(p, len, &again, &why, &unbounded);
  if (again_ok != plain_ok) abort();
  if (again_ok && unbounded.used() > tolv::wire::decodeBound(len)) abort();
  if (plain_ok && tolv::wire::encodePayload(again) != tolv::wire::encodePayload(plain)) abort();
  return 0;
}

// Size of a resource's row as it travels in an answer.
// Thread-safety: pure functions.
#include "row_limit.h"

#include "lv.h"

namespace tolvd {

namespace {

// Measures rows by really encoding them: the attributes are put in a one-item response message and
// the payload's length is taken, so the result includes the message's own overhead. Both size
// functions end here, and rowTooLarge words the refusal.
size_t encodedItem(tolv::wire::Item it) {
  tolv::wire::Message m;
  m.kind = tolv::wire::Kind::Response;
  m.items.push_back(std::move(it));
  return tolv::wire::encodePayload(m).size();
}

}  // namespace

size_t rowBytes(const std::map<std::string, qv::Value>& values,
                const std::vector<tolv::wire::Attr>& written) {
  // Pointers avoid copying values that get replaced. The written attributes go in second, so they
  // win, and a name written twice counts once, with its last value.
  std::map<std::string, const qv::Value*> row;
  for (const auto& [name, v] : values) row[name] = &v;
  for (const auto& a : written) row[a.name] = &a.value;
  tolv::wire::Item it;
  for (const auto& [name, v] : row) {
    tolv::wire::Attr a;
    a.name = name;
    a.value = *v;
    it.attrs.push_back(std::move(a));
  }
  return encodedItem(std::move(it));
}

size_t writtenBytes(const std::vector<tolv::wire::Attr>& written) {
  tolv::wire::Item it;
  it.attrs = written;
  return encodedItem(std::move(it));
}

tolv::wire::ErrorInfo rowTooLarge(size_t bytes) {
  // Shifting by 20 gives whole MiB, rounded down.
  return makeError(TOLV_EBADVALUE,
                   "The attributes of one resource may hold at most " + std::to_string(kMaxRowBytes >> 20) +
                       " MiB together, so that the resource fits one answer (the " +
                       std::to_string(tolv::wire::kMaxFrame >> 20) +
                       " MiB frame limit); this write would make them " + std::to_string(bytes) + " bytes.");
}

}  // namespace tolvd

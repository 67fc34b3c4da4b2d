// Kavu object model: allocation, reuse, reference counting and release of
// typed objects, and the type tree. No global mutable state.
#include <cstdlib>
#include <cstring>

#include "kavu_obj.h"

// The header is padded to a multiple of 16 bytes where pointers are 8 bytes,
// so bodies keep malloc's alignment.
static_assert(sizeof(Kavu_header) % alignof(void*) == 0, "body must stay pointer-aligned");

// Indexed by type number: the value is the parent type, and 0 means no parent, which ends the walk
// in Kavu_isA. Entries are positional, so a new type needs its parent at exactly its own index.
const uint8_t Kavu_RTI[KAVU_T_COUNT] = {
    /*  0 */ 0,
    0,
    KAVU_T_CONTEXT,
    0,
    0,
    0,
    0,
    KAVU_T_KEY,
    KAVU_T_RSAKEY,
    KAVU_T_RSAKEY,
    /* 10 */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* 20 */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* 30 */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* 40 */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* 50 */ 0,
    0,
    0,
    0,
    KAVU_T_SYMKEY,
    0,
    KAVU_T_SYMKEY,
    0,
    0,
    0,
    /* 60 */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* 70 */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* 80 */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* 90 */ 0,
};

void Kavu_wipe(void* p, size_t n) {
  if (p != nullptr && n > 0) explicit_bzero(p, n);
}

Kavu_header* Kavu_hdr(void* obj) { return static_cast<Kavu_header*>(obj) - 1; }

static const Kavu_header* chdr(const void* obj) { return static_cast<const Kavu_header*>(obj) - 1; }

// Yields a body of at least size bytes whose contents are not cleared, so the caller must fill it.
// An object with a single reference is reused in place when its capacity suffices; otherwise that
// reference is dropped and a new block allocated. If the allocation fails, the handle is null and
// the old reference is already gone.
void* Kavu_new(void** handle, void* context, uint32_t type, uint32_t size) {
  if (handle == nullptr) return nullptr;
  void* cur = *handle;
  // Must be read here: the old header may be freed below.
  if (context == nullptr && cur != nullptr) context = Kavu_hdr(cur)->context;
  Kavu_header* h = nullptr;
  if (cur != nullptr && Kavu_hdr(cur)->capacity >= size && Kavu_hdr(cur)->refs == 1) {
    h = Kavu_hdr(cur);
    if (h->dispose != nullptr) h->dispose(cur);
  } else {
    Kavu_dispose(handle);
    *handle = nullptr;
    if (size > UINT32_MAX - sizeof(Kavu_header)) return nullptr;
    h = static_cast<Kavu_header*>(std::malloc(sizeof(Kavu_header) + size));
    if (h == nullptr) return nullptr;
    h->capacity = size;
  }
  h->type = type;
  h->context = context;
  h->refs = 1;
  h->dispose = nullptr;
  *handle = h + 1;
  return *handle;
}

void Kavu_dispose(void** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  Kavu_header* h = Kavu_hdr(*handle);
  // While other references remain, the handle keeps its value; Kavu_new therefore clears it
  // itself.
  if (--h->refs >= 1) return;
  if (h->dispose != nullptr) h->dispose(*handle);
  // Capacity survives reuse, so a 100-byte body later reused for 40 bytes is still wiped over all
  // 100.
  Kavu_wipe(h, sizeof(Kavu_header) + h->capacity);
  std::free(h);
  *handle = nullptr;
}

void* Kavu_link(void* obj) {
  if (obj != nullptr) ++Kavu_hdr(obj)->refs;
  return obj;
}

uint32_t Kavu_typeOf(const void* obj) { return obj == nullptr ? 0 : chdr(obj)->type; }

void* Kavu_contextOf(const void* obj) { return obj == nullptr ? nullptr : chdr(obj)->context; }

bool Kavu_isA(const void* obj, uint32_t type) {
  if (obj == nullptr) return false;
  uint32_t t = chdr(obj)->type;
  // The tree has depth < KAVU_T_COUNT; the bound also stops a malformed loop.
  for (uint32_t steps = 0; steps < KAVU_T_COUNT && t != 0; ++steps) {
    // Tested before the table bound, so a type number outside the table still matches itself.
    if (t == type) return true;
    if (t >= KAVU_T_COUNT) return false;
    t = Kavu_RTI[t];
  }
  return false;
}

// Kavu object model: typed, reference-counted heap objects with a common
// header, the type tree, error codes, software contexts and the generator.
// Thread-safety: no global mutable state; an object must not be used by two
// threads at once while one of them changes it (reference counts included).
#ifndef KAVU_OBJ_H
#define KAVU_OBJ_H

#include <cstddef>
#include <cstdint>

// ---- Result codes -------------------------------------------------------
// Every operation returns a signed 32-bit value; negative values are errors.
inline constexpr int32_t KAVU_OK = 0;
inline constexpr int32_t KAVU_ERR_VERSION = (int32_t)0x80000001;    // structure version is not 0
inline constexpr int32_t KAVU_ERR_ALGORITHM = (int32_t)0x80000002;  // unsupported algorithm identifier
inline constexpr int32_t KAVU_ERR_ARG = (int32_t)0x80000003;   // bad argument / flags / mode / context type
inline constexpr int32_t KAVU_ERR_TYPE = (int32_t)0x80000004;  // object of the wrong type
inline constexpr int32_t KAVU_ERR_MATERIAL = (int32_t)0x80000005;  // material or padding not recognised
inline constexpr int32_t KAVU_ERR_NOMEM = (int32_t)0x80000006;     // out of memory
inline constexpr int32_t KAVU_ERR_LENGTH = (int32_t)0x80000007;    // wrong input length
inline constexpr int32_t KAVU_ERR_TOOLONG = (int32_t)0x80000008;   // input too long for the padding
inline constexpr int32_t KAVU_ERR_NORANDOM = (int32_t)0x8000000F;  // context cannot provide random bytes
inline constexpr int32_t KAVU_ERR_DER = (int32_t)0x80000015;       // DER data not of the expected form

// ---- Type codes ---------------------------------------------------------
inline constexpr uint32_t KAVU_T_CONTEXT = 1;    // context (family)
inline constexpr uint32_t KAVU_T_SWCONTEXT = 2;  // software context
inline constexpr uint32_t KAVU_T_KEY = 6;        // key (family)
inline constexpr uint32_t KAVU_T_RSAKEY = 7;     // RSA key (family)
inline constexpr uint32_t KAVU_T_RSAPUB = 8;     // RSA public key
inline constexpr uint32_t KAVU_T_RSAPRIV = 9;    // RSA private key
inline constexpr uint32_t KAVU_T_RNG = 0x32;     // random generator
inline constexpr uint32_t KAVU_T_SYMKEY = 0x35;  // symmetric cipher key (family)
inline constexpr uint32_t KAVU_T_DESKEY = 0x36;  // DES or triple-DES key
inline constexpr uint32_t KAVU_T_AESKEY = 0x38;  // AES key
inline constexpr uint32_t KAVU_T_COUNT = 91;     // entries of Kavu_RTI

// Parent of each type code 0..90 (0 at a root). Read-only.
extern const uint8_t Kavu_RTI[KAVU_T_COUNT];

// ---- Objects ------------------------------------------------------------
// A handle is a pointer to an object's body; the header lies immediately
// before it. Handles are passed as void*. In a 32-bit process the header is
// five 32-bit words; where pointers are 8 bytes its two pointer fields are
// too (32 bytes in all, which keeps bodies 16-byte aligned).
typedef void (*Kavu_disposeHook)(void* body);

struct Kavu_header {
  uint32_t type;             // type code
  void* context;             // context the object was made on (no reference held)
  uint32_t capacity;         // body size in bytes
  int32_t refs;              // reference count, 1 when made
  Kavu_disposeHook dispose;  // called with the body before the block is released, or null
};

// Header of the object whose body is `obj`. REQUIRES: obj is a live handle.
Kavu_header* Kavu_hdr(void* obj);

// Makes (or reuses) an object of `type` with a body of `size` bytes in *handle.
// A null `context` means the context of the object *handle already names, if
// any. The block of *handle is reused when its capacity is >= size and its
// reference count is 1 (its dispose hook runs first); otherwise *handle loses
// a reference through Kavu_dispose and a new block is allocated. The header
// receives type, context, refs 1 and no hook; the body is NOT cleared.
// Returns the body (also stored in *handle), or null when memory runs out
// (then *handle is null). REQUIRES: handle != null.
void* Kavu_new(void** handle, void* context, uint32_t type, uint32_t size);

// Drops one reference of *handle. Nothing when handle or *handle is null.
// When the count falls below 1: runs the dispose hook, overwrites header and
// body with zeros, frees the block and sets *handle to null. Otherwise the
// object and *handle stay as they are.
void Kavu_dispose(void** handle);

// Adds one reference to `obj` and returns it. REQUIRES: obj is a live handle.
void* Kavu_link(void* obj);

// True when obj is non-null and its type is `type` or descends from it
// through Kavu_RTI.
bool Kavu_isA(const void* obj, uint32_t type);

// Type code of obj, 0 when obj is null.
uint32_t Kavu_typeOf(const void* obj);

// Context recorded in obj's header (null when obj is null).
void* Kavu_contextOf(const void* obj);

// ---- Contexts and the generator -----------------------------------------
// Makes (or reuses, as Kavu_new does) a software context (type 2) in *handle
// whose random generator cannot provide randomness (Kavu_rng fails with
// KAVU_ERR_NORANDOM). Returns 0; KAVU_ERR_ARG for a null handle;
// KAVU_ERR_NOMEM when memory runs out (the context is then released).
// The caller releases the context with Kavu_dispose (which releases the
// generator).
int32_t Kavu_getUnseededSwContext(void** handle);

// Like Kavu_getUnseededSwContext, but the generator draws from the operating
// system's random source (getrandom), so the padded RSA encryption modes work.
int32_t Kavu_getSeededSwContext(void** handle);

// Generator (type 0x32) of a software context, or null when ctx is not one.
void* Kavu_swContextRng(void* ctx);

// Fills out[0..len) with random bytes from `rng` (a generator, or a software
// context whose generator is used). Returns 0, KAVU_ERR_NORANDOM for an
// unseeded generator or a failing system source, KAVU_ERR_ARG for bad
// arguments (null rng, out null with len > 0, len < 0).
int32_t Kavu_rng(void* rng, uint8_t* out, int32_t len);

// Overwrites n bytes at p with zeros in a way the compiler keeps.
void Kavu_wipe(void* p, size_t n);

#endif  // KAVU_OBJ_H
